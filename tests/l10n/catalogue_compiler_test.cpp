/*
 * Runs the catalogue compiler as a separate process on small sets of language tables and judges it
 * by its exit code and error output. One helper supplies six consistent tables, another writes a
 * set to a temporary folder and starts the compiler on it. The tests pass the set either as it is
 * or with one language replaced by a faulty table.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// A minimal set of six tables the compiler accepts; each case spoils one of them.
std::map<QString, QString> validTables() {
    // English alone declares the parameter list, as daysCount(days); the other tables give just
    // the key. Both markers are filled by one arg() call, which does not search the inserted text
    // for further markers.
    const QString common = QStringLiteral("save = %1\ndaysCount = %2\n");
    return {
        {"en", "save = Save\ndaysCount(days) = {days, plural, one {# day} other {# days}}\n"},
        {"de", common.arg("Speichern", "{days, plural, one {# Tag} other {# Tage}}")},
        {"es", common.arg("Guardar", "{days, plural, one {# día} other {# días}}")},
        {"fr", common.arg("Enregistrer", "{days, plural, one {# jour} other {# jours}}")},
        {"it", common.arg("Salva", "{days, plural, one {# giorno} other {# giorni}}")},
        {"pt", common.arg("Guardar", "{days, plural, one {# dia} other {# dias}}")},
    };
}

struct CompilerRun {
    int exitCode;
    QString errors;
};

// Writes each table as its language code plus .txt, then passes the compiler that folder and an
// existing output folder. The folder is deleted on return, so only the exit code and error text
// outlive the run.
CompilerRun compile(const std::map<QString, QString>& tables) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("out");
    for (const auto& [language, text] : tables) {
        // The file is closed at the end of each pass, which flushes it, so the tables are complete
        // on disk before the compiler starts.
        QFile f(dir.filePath(language + ".txt"));
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
    QProcess p;
    p.start(KELVORY_L10N_COMPILER, {dir.path(), dir.filePath("out")});
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// The baseline for the fault cases: their errors can be put down to the one replaced table only
// while the untouched set passes.
TEST(CatalogueCompiler, acceptsConsistentTables) {
    const CompilerRun run = compile(validTables());
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
}

TEST(CatalogueCompiler, failsTheBuildOnEveryKindOfFault) {
    struct Case {
        QString language;
        QString table;
        QString expectedError;
    };
    // Each row is a whole table with one fault. The Italian one uses count where English declares
    // days, the Portuguese one lacks the last closing brace, the first French one writes 1 where #
    // belongs, and the second sets the question mark right against the word.
    const std::vector<Case> cases = {
        {"de", "daysCount = {days, plural, one {# Tag} other {# Tage}}\n", "missing key \"save\""},
        {"es", "save = Guardar\nclose = Cerrar\ndaysCount = {days, plural, one {# día} other {# días}}\n",
         "extra key \"close\""},
        {"it", "save = Salva\ndaysCount = {count, plural, one {# giorno} other {# giorni}}\n",
         "not a parameter of the message"},
        {"pt", "save = Guardar\ndaysCount = {days, plural, one {# dia} other {# dias}\n", "does not parse"},
        {"fr", "save = Enregistrer\ndaysCount = {days, plural, one {1 jour} other {# jours}}\n",
         "holds a literal number"},
        {"fr", "save = Enregistrer?\ndaysCount = {days, plural, one {# jour} other {# jours}}\n",
         "French text needs a space"},
        {"de", "save = Speichern\ndaysCount = Tage\n", "must use exactly the placeholders"},
        {"de", "save = Speichern\nsave = Sichern\ndaysCount = {days, plural, one {# Tag} other {# Tage}}\n",
         "duplicate key"},
        {"de", "save = Speichern\ndaysCount = {days, select, other {# Tage}}\n", "only plain arguments"},
    };
    for (const Case& c : cases) {
        auto tables = validTables();
        tables[c.language] = c.table;
        const CompilerRun run = compile(tables);
        // Both checks are needed: the exit code shows that the compiler refused the set, and the
        // message shows that it did so for the intended fault.
        EXPECT_NE(run.exitCode, 0) << c.expectedError.toStdString();
        EXPECT_TRUE(run.errors.contains(c.expectedError)) << run.errors.toStdString();
    }
}
