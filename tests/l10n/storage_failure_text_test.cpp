// A full disk and a read-only place have texts of their own in every language, and every
// failure code the program raises has a text: the codes are read from the sources, so a new
// code without one fails here.
#include "l10n/failure_text.h"
#include "l10n_test_support.h"

#include "platform/failure.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

TEST(StorageFailureText, AFullDiskAndAReadOnlyPlaceEachSayWhatToDoInEveryLanguage) {
    for (const Language language : allLanguages()) {
        SCOPED_TRACE(languageCode(language).toStdString());
        const auto l = catalogue(language);
        const QString full = failureText(*l, {kDiskFullFailure, QStringLiteral("No space left on device")});
        const QString readOnly =
            failureText(*l, {kReadOnlyPlaceFailure, QStringLiteral("Read-only file system")});
        const QString sqliteFull =
            failureText(*l, {kDiskFullFailure, QStringLiteral("database or disk is full")});
        for (const QString& text : {full, readOnly}) {
            EXPECT_NE(text, l->error());
            EXPECT_NE(text, l->localDataError());
        }
        EXPECT_NE(full, readOnly);
        EXPECT_EQ(sqliteFull, full) << "the same text whichever part of the program met the disk";
        if (language != Language::en) {
            const auto en = catalogue(Language::en);
            EXPECT_NE(full, en->diskFull()) << "translated";
            EXPECT_NE(readOnly, en->readOnlyPlace()) << "translated";
        }
    }
    const auto en = catalogue(Language::en);
    EXPECT_EQ(
        failureText(*en, {kDiskFullFailure, {}}),
        "There is no room left on this computer’s disk. Nothing was changed. Free some space (empty the "
        "trash, delete large files), then try again.");
    EXPECT_EQ(failureText(*en, {kReadOnlyPlaceFailure, {}}),
              "This folder or disk cannot be written: it is read-only or not yours to change. Nothing was "
              "changed. Make it writable or choose another place, then try again.");
}

TEST(StorageFailureText, EveryFailureCodeTheProgramRaisesHasAText) {
    const QString root = qEnvironmentVariable("KELVORY_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty()) << "KELVORY_SOURCE_DIR names the sources";
    // A code is raised as the first text of an error or a failure ("AppError(QStringLiteral(...",
    // "CsvFormatError(...", "Failure{...") or as the fallback of a file's failure.
    static const QRegularExpression raised(QStringLiteral(
        R"re((?:\b[A-Z][A-Za-z]*Error\s*\(|\bFailure\s*\{|\bfileFailureCode\([^,()]+,)\s*QStringLiteral\("([a-z][a-z0-9_]*)"\))re"));
    QSet<QString> codes{kDiskFullFailure, kReadOnlyPlaceFailure};
    for (const char* folder : {"account", "app", "core", "exchange", "kit", "l10n", "platform", "runner",
                               "session", "shell", "tools"}) {
        QDirIterator files(root + QLatin1Char('/') + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = raised.globalMatch(text); match.hasNext();) {
                codes.insert(match.next().captured(1));
            }
        }
    }
    EXPECT_GT(codes.size(), 100) << "the sources were read";
    QStringList missing;
    for (const QString& code : codes) {
        // A code made of a beginning and a name ("csv_missing_column_" + the column).
        const QString sample = code.endsWith(QLatin1Char('_')) ? code + QStringLiteral("url") : code;
        if (!hasFailureText(sample)) {
            missing << code;
        }
    }
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << "codes without a text: "
                                   << missing.join(QStringLiteral(", ")).toStdString();
}
