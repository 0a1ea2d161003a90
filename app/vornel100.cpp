// The program's entry: one argument runs on that movie; anything else opens the chooser window.

#include "chooser_window.hpp"
#include "trail_run.hpp"

#include <QApplication>
#include <csignal>
#include <iostream>

namespace {

// The one thing a signal handler may touch; read by the run once per frame.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal_number)
{
    stop_signal = signal_number;
}

// Ctrl+C and SIGTERM end a run as Esc does, so the files it writes stay whole;
// a second one ends the program at once.
void end_runs_gracefully_on_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Qt ends the whole process when its platform cannot reach a display; while it
// starts, offer the offscreen platform as a fallback and keep its complaints quiet.
void quiet_while_starting(QtMsgType, const QMessageLogContext&, const QString&) {}

bool reached_display()
{
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt sees only the program's name and our platform choice: user arguments such
    // as "-style" are movie names here, never Qt options.
    char platform_option[] = "-platform";
    char platform_choice[] = "xcb;wayland;offscreen";
    char* qt_argv[] = {argv[0], platform_option, platform_choice, nullptr};
    int qt_argc = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? 3 : 1;
    const QtMessageHandler default_handler = qInstallMessageHandler(quiet_while_starting);
    QApplication application(qt_argc, qt_argv);
    qInstallMessageHandler(default_handler);
    const bool display = reached_display();

    if (argc == 2) {
        end_runs_gracefully_on_signals();
        if (!display)
            std::cerr << "vornel: no display found; running without the preview window\n";
        RunOptions options;
        options.preview = display;
        options.stop_requested = [] { return stop_signal != 0; };
        try {
            vornel(argv[1], options);
        } catch (const std::exception& failure) {
            std::cerr << "vornel: " << failure.what() << std::endl;
            return 1;
        }
        return stop_signal != 0 ? 128 + stop_signal : 0;
    }

    if (!display) {
        std::cerr << "vornel: the chooser window needs a display; to run without one, give a movie on "
                     "the command line: vornel clip.mp4\n";
        return 2;
    }
    ChooserWindow window;
    window.show();
    return application.exec();
}
