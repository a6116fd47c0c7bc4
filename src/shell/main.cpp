// velmor: the music server. One per user and data folder: a second start hands the files on its
// command line to the running server and exits. Without a display it runs without a window.
#include "base/memory_policy.h"
#include "base/program_folder.h"
#include "base/settings_store.h"
#include "desktop/main_window.h"
#include "shell/main_form.h"
#include "shell/server_log.h"
#include "shell/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// How long a start waits for a server that has just claimed the data folder to listen.
constexpr int kHandOverAttempts = 200;
constexpr int kHandOverRetryMs = 50;

extern "C" void onSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Qt's own warnings go to the log in its format.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // A server started from a service manager has no runtime folder and needs none, and the
    // offscreen platform has no window manager to ask for hints.
    if (type == QtDebugMsg || text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR")) ||
        text.startsWith(QStringLiteral("This plugin does not support")))
        return;
    velmor::LogEvent(text);
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    using namespace velmor;
    ReturnLargeBlocksToTheSystem();

    // Paths are given relative to where the program was started; the server keeps them whole.
    QStringList arguments;
    QStringList existingFiles;
    for (int i = 1; i < argc; ++i) {
        QString argument = QFile::decodeName(argv[i]);
        if (argument != QStringLiteral("/systray") && !argument.isEmpty())
            argument = QDir::cleanPath(QDir::current().absoluteFilePath(argument));
        arguments << argument;
        if (QFileInfo(argument).isFile())
            existingFiles << argument;
    }

    const QString socketPath = InstanceSocketPath(ProgramFolder());
    if (HandOverToRunningInstance(socketPath, existingFiles))
        return 0;

    qInstallMessageHandler(logQtMessage);
    if (!hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmor"));
    QApplication::setQuitOnLastWindowClosed(false);

    TInstanceChannel channel(socketPath);
    if (!channel.listen()) {
        // Another server came up at the same moment: it gets the files once it listens.
        for (int attempt = 0; channel.otherServer() && attempt < kHandOverAttempts; ++attempt) {
            if (HandOverToRunningInstance(socketPath, existingFiles))
                return 0;
            ::usleep(kHandOverRetryMs * 1000);
        }
        if (channel.otherServer()) {
            LogEvent(QStringLiteral("Another server runs with this data folder but does not "
                                    "answer on %1")
                         .arg(socketPath));
            return 1;
        }
        LogEvent(QStringLiteral("The hand-over socket %1 cannot be used (%2): second starts "
                                "will not reach this server")
                     .arg(socketPath, channel.errorString()));
    } else {
        LogEvent(QStringLiteral("Second starts hand their files over on %1").arg(socketPath));
    }

    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogEvent(QStringLiteral("Cannot set up signal handling"));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    SettingsStore store;
    LogEvent(QStringLiteral("Velmor started: data folder %1, settings %2%3")
                 .arg(ProgramFolder(), store.filePath(),
                      QGuiApplication::platformName() == QStringLiteral("offscreen")
                          ? QStringLiteral(", headless (no display)")
                          : QString()));

    TForm1 form(store, arguments);
    channel.FRestore = [&form] { form.RestoreAndRaise(); };
    channel.FFileReceived = [&form](const QString& path, std::function<void()> done) {
        form.ReceiveData_Handler(path, std::move(done));
    };

    // A signal only writes a byte; the shutdown itself runs on the main thread, once, so a
    // second signal cannot cut a save in half.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&form] {
        char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (form.closing())
                LogEvent(QStringLiteral("Already shutting down"));
            else
                form.RequestClose(
                    QString::fromUtf8(::sigabbrev_np(number)).prepend(QStringLiteral("SIG")));
        }
    });

    if (!form.StartHidden)
        form.Window->show();
    else
        form.Window->showTrayIcon();
    return app.exec();
}
