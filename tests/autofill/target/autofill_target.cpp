// A login window of another program for the autofill tests. Its layout comes from the command
// line; it answers on standard input: "activate" moves the focus to a second window and back,
// so the login window is activated anew ("activated" once it is), "dump" prints each field's object name and
// text as one JSON object, end of input quits.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList layout = app.arguments().mid(1);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Login"));
    auto* column = new QVBoxLayout(&window);
    QList<QLineEdit*> fields;
    // Each argument is a field: "<name>", "<name>:password", "<name>:disabled" or both.
    for (const QString& spec : layout) {
        const QStringList parts = spec.split(u':');
        auto* field = new QLineEdit(&window);
        field->setObjectName(parts.first());
        field->setAccessibleName(parts.first());
        if (parts.contains(QStringLiteral("password"))) {
            field->setEchoMode(QLineEdit::Password);
        }
        if (parts.contains(QStringLiteral("disabled"))) {
            field->setEnabled(false);
        }
        column->addWidget(field);
        fields << field;
    }
    window.resize(320, 40 * (fields.size() + 1));
    window.show();
    window.activateWindow();
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.resize(100, 40);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "activate") {
                other.show();
                other.activateWindow();
                QTimer::singleShot(200, &window, [&] {
                    other.hide();
                    window.activateWindow();
                    QTimer::singleShot(200, &window, [] {
                        std::fputs("activated\n", stdout);
                        std::fflush(stdout);
                    });
                });
            } else if (command == "dump") {
                QJsonObject texts;
                for (QLineEdit* field : fields) {
                    texts.insert(field->objectName(), field->text());
                }
                std::fputs(QJsonDocument(texts).toJson(QJsonDocument::Compact).append('\n').constData(),
                           stdout);
                std::fflush(stdout);
            }
        }
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
