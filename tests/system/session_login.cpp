// Opens a user's login session the way a display manager does (PAM service "login" with
// pam_systemd, the display's items set), runs one program as that user inside it, and closes the
// session when the program ends or this process is asked to stop. Only the booted-system test
// uses it, inside its container.
//
//   orvanta-session-login --user NAME --type x11|wayland [--display :N] -- PROGRAM [ARG...]
//
// Prints "SESSION <id>" once the session is open.
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

// Messages are taken and dropped; no prompt is ever answered: the session is opened for a user
// the test made, without a password.
int Conversation(int count, const pam_message** messages, pam_response** responses, void*) {
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style != PAM_TEXT_INFO && messages[i]->msg_style != PAM_ERROR_MSG)
            return PAM_CONV_ERR;
    *responses = static_cast<pam_response*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    return *responses != nullptr ? PAM_SUCCESS : PAM_BUF_ERR;
}

int Fail(pam_handle_t* pam, int status, const char* step) {
    std::fprintf(stderr, "session-login: %s: %s\n", step, pam_strerror(pam, status));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string user;
    std::string type = "x11";
    std::string display;
    int first = argc;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--" && i + 1 < argc) {
            first = i + 1;
            break;
        }
        if (i + 1 >= argc) {
            first = argc;
            break;
        }
        if (arg == "--user")
            user = argv[++i];
        else if (arg == "--type")
            type = argv[++i];
        else if (arg == "--display")
            display = argv[++i];
    }
    if (user.empty() || first >= argc || (type == "x11" && display.empty())) {
        std::fprintf(stderr,
                     "usage: session-login --user NAME --type x11|wayland [--display :N] -- "
                     "PROGRAM [ARG...]\n");
        return 2;
    }
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr) {
        std::fprintf(stderr, "session-login: no user %s\n", user.c_str());
        return 1;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const std::string home = pw->pw_dir;
    const std::string shell = pw->pw_shell;

    const pam_conv conv{Conversation, nullptr};
    pam_handle_t* pam = nullptr;
    int status = pam_start("login", user.c_str(), &conv, &pam);
    if (status != PAM_SUCCESS)
        return Fail(pam, status, "pam_start");
    if (type == "x11") {
        pam_set_item(pam, PAM_TTY, display.c_str());
        pam_set_item(pam, PAM_XDISPLAY, display.c_str());
    }
    for (const std::string& entry :
         {"XDG_SESSION_TYPE=" + type, std::string("XDG_SESSION_CLASS=user"),
          std::string("XDG_SEAT=seat0")})
        pam_putenv(pam, entry.c_str());
    if ((status = pam_acct_mgmt(pam, 0)) != PAM_SUCCESS)
        return Fail(pam, status, "pam_acct_mgmt");
    if ((status = pam_setcred(pam, PAM_ESTABLISH_CRED)) != PAM_SUCCESS)
        return Fail(pam, status, "pam_setcred");
    if ((status = pam_open_session(pam, 0)) != PAM_SUCCESS)
        return Fail(pam, status, "pam_open_session");

    std::vector<std::string> env;
    if (char** list = pam_getenvlist(pam)) {
        for (char** e = list; *e != nullptr; ++e) {
            env.emplace_back(*e);
            std::free(*e);
        }
        std::free(list);
    }
    env.push_back("HOME=" + home);
    env.push_back("USER=" + user);
    env.push_back("LOGNAME=" + user);
    env.push_back("SHELL=" + shell);
    env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    if (type == "x11")
        env.push_back("DISPLAY=" + display);
    const char* id = pam_getenv(pam, "XDG_SESSION_ID");
    std::printf("SESSION %s\n", id != nullptr ? id : "?");
    std::fflush(stdout);

    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
            ::chdir(home.c_str()) != 0)
            ::_exit(126);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        ::execve(argv[first], argv + first, envp.data());
        ::_exit(127);
    }
    int code = 1;
    if (child > 0) {
        int wstatus = 0;
        bool told = false;
        for (;;) {
            const pid_t r = ::waitpid(child, &wstatus, 0);
            if (r == child) {
                code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 0;
                break;
            }
            if (r < 0 && errno == EINTR && g_stop && !told) {
                ::kill(child, SIGTERM);  // the user logs out: the session's program goes first
                told = true;
            } else if (r < 0 && errno != EINTR) {
                break;
            }
        }
    }
    status = pam_close_session(pam, 0);
    pam_setcred(pam, PAM_DELETE_CRED);
    pam_end(pam, status);
    return code;
}
