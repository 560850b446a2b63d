// The ways of standing input and output beside a program that tests/mutation/run.sh needs and
// the shell does not give: a pipe fed in small pieces, each read before the next is written; a
// non-blocking pipe that holds the whole input and stays open; a terminal. Each run gives the
// same reads every time, so that the clean and the faulty program see the same.
//
//   feed pieces FILE PROGRAM [ARG...]    standard input a pipe: FILE in pieces of 1, 7, 100, 3,
//                                        34, 16, 767, 768 and 2 bytes, again and again
//   feed pieces=N,N... FILE PROGRAM ...  the same in pieces of these sizes
//   feed nonblock FILE PROGRAM [ARG...]  standard input a non-blocking pipe holding FILE, whose
//                                        writer stays until the program ends (at most 1 MiB)
//   feed tty - PROGRAM [ARG...]          standard output a terminal
//   feed ttyin FILE PROGRAM [ARG...]     standard input and output one terminal, FILE typed
//                                        into it, then the end of input
// The terminal passes the program's output through unchanged; its input is read a line at a
// time, with no echo, no signals and no editing characters but the end of input. Exits with the
// program's status, 128 + the signal's number if a signal ended it, 125 if feed itself failed.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static pid_t child = -1;

static void fail(const char *what) {
    perror(what);
    if (child > 0) {
        kill(child, SIGKILL);
    }
    exit(125);
}

// The program's status as the shell gives it.
static int statusOf(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

static void passOnSignal(int signal) {
    if (child > 0) {
        kill(child, SIGKILL);
    }
    _exit(128 + signal);
}

// The whole of FILE; "-" is no file.
static char *readFile(const char *name, size_t *size) {
    *size = 0;
    if (strcmp(name, "-") == 0) {
        return NULL;
    }
    FILE *file = fopen(name, "rb");
    if (file == NULL) {
        fail(name);
    }
    size_t room = 4096;
    char *bytes = malloc(room);
    size_t got;
    while (bytes != NULL && (got = fread(bytes + *size, 1, room - *size, file)) > 0) {
        *size += got;
        if (*size == room) {
            room *= 2;
            bytes = realloc(bytes, room);
        }
    }
    if (bytes == NULL || ferror(file)) {
        fail(name);
    }
    fclose(file);
    return bytes;
}

// Starts PROGRAM with `in` and `out` (unless -1) as its standard input and output.
static void start(char **program, int in, int out, const int *closeInChild, int closeCount) {
    child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGPIPE, SIG_DFL);
        if ((in >= 0 && dup2(in, STDIN_FILENO) < 0) || (out >= 0 && dup2(out, STDOUT_FILENO) < 0)) {
            _exit(125);
        }
        for (int i = 0; i < closeCount; ++i) {
            close(closeInChild[i]);
        }
        if (in > STDERR_FILENO) {
            close(in);
        }
        if (out > STDERR_FILENO && out != in) {
            close(out);
        }
        execv(program[0], program);
        perror(program[0]);
        _exit(127);
    }
}

static int waitForChild(void) {
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    child = -1;
    return statusOf(status);
}

static void pause20us(void) {
    const struct timespec wait = {0, 20000};
    nanosleep(&wait, NULL);
}

static int feedPieces(const char *bytes, size_t size, const char *sizes, char **program) {
    size_t pieces[16] = {1, 7, 100, 3, 34, 16, 767, 768, 2};
    size_t pieceCount = 9;
    if (sizes != NULL) {
        pieceCount = 0;
        for (char *next; *sizes != '\0' && pieceCount < 16; sizes = next + (*next == ',')) {
            const unsigned long piece = strtoul(sizes, &next, 10);
            if (next == sizes || piece == 0) {
                fputs("feed: pieces of 1 byte or more, apart by commas\n", stderr);
                exit(125);
            }
            pieces[pieceCount++] = piece;
        }
    }
    int ends[2];
    if (pipe(ends) != 0) {
        fail("pipe");
    }
    start(program, ends[0], -1, &ends[1], 1);
    close(ends[0]);
    size_t at = 0;
    for (size_t piece = 0; at < size; piece = (piece + 1) % pieceCount) {
        size_t count = pieces[piece] < size - at ? pieces[piece] : size - at;
        ssize_t written = write(ends[1], bytes + at, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EPIPE) {
                break; // the program stopped reading
            }
            fail("write");
        }
        at += (size_t)written;
        // The next piece only once the program has taken this one: each read gets one piece.
        for (;;) {
            int waiting = 0;
            if (ioctl(ends[1], FIONREAD, &waiting) != 0) {
                fail("FIONREAD");
            }
            if (waiting == 0) {
                break;
            }
            int status;
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child) {
                close(ends[1]);
                child = -1;
                return statusOf(status);
            }
            pause20us();
        }
    }
    close(ends[1]);
    return waitForChild();
}

static int feedNonblocking(const char *bytes, size_t size, char **program) {
    int ends[2];
    if (pipe(ends) != 0) {
        fail("pipe");
    }
    if (size >= 65536 && fcntl(ends[1], F_SETPIPE_SZ, (int)size + 1) < 0) {
        fail("F_SETPIPE_SZ (the input is too large for a pipe)");
    }
    for (size_t at = 0; at < size;) {
        const ssize_t written = write(ends[1], bytes + at, size - at);
        if (written < 0) {
            fail("write");
        }
        at += (size_t)written;
    }
    if (fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0) {
        fail("O_NONBLOCK");
    }
    start(program, ends[0], -1, &ends[1], 1);
    close(ends[0]);
    const int status = waitForChild(); // the writer's end stays open until here
    close(ends[1]);
    return status;
}

// Copies what the terminal's master side has for us to our standard output.
static int copyOutput(int master) {
    char buffer[65536];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) {
        return got == 0 || errno == EIO ? 0 : (errno == EAGAIN || errno == EINTR ? 1 : -1);
    }
    for (ssize_t at = 0; at < got;) {
        const ssize_t written = write(STDOUT_FILENO, buffer + at, (size_t)(got - at));
        if (written < 0) {
            fail("write");
        }
        at += written;
    }
    return 1;
}

static int feedTerminal(const char *bytes, size_t size, int typed, char **program) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fail("posix_openpt");
    }
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        fail("the terminal");
    }
    struct termios settings;
    if (tcgetattr(terminal, &settings) != 0) {
        fail("tcgetattr");
    }
    settings.c_oflag &= ~(tcflag_t)OPOST; // output as written
    settings.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | IMAXBEL);
    settings.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ISIG | IEXTEN);
    settings.c_lflag |= ICANON;
    settings.c_cc[VERASE] = settings.c_cc[VKILL] = _POSIX_VDISABLE;
    settings.c_cc[VEOL] = settings.c_cc[VEOL2] = _POSIX_VDISABLE;
    settings.c_cc[VEOF] = 4;
    if (tcsetattr(terminal, TCSANOW, &settings) != 0) {
        fail("tcsetattr");
    }
    start(program, typed ? terminal : -1, terminal, &master, 1);
    close(terminal);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // The input, then the end of input: twice after a last line without its line end.
    const char end[2] = {4, 4};
    const size_t ends = !typed ? 0 : (size > 0 && bytes[size - 1] == '\n') || size == 0 ? 1 : 2;
    size_t at = 0, endsSent = 0;
    for (;;) {
        const int writing = typed && (at < size || endsSent < ends);
        struct pollfd wait = {master, POLLIN | (writing ? POLLOUT : 0), 0};
        if (poll(&wait, 1, 100) < 0 && errno != EINTR) {
            fail("poll");
        }
        if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
            const int copied = copyOutput(master);
            if (copied < 0) {
                fail("read");
            }
            if (copied == 0) {
                break; // every end of the terminal closed: the program is done
            }
        }
        if (writing && (wait.revents & POLLOUT)) {
            // A line at a time, so that the terminal's line buffer never overflows.
            const char *from = at < size ? bytes + at : end + endsSent;
            size_t count = at < size ? size - at : 1;
            const char *lineEnd = at < size ? memchr(from, '\n', count) : NULL;
            if (lineEnd != NULL) {
                count = (size_t)(lineEnd - from) + 1;
            }
            if (count > 1024) {
                count = 1024;
            }
            const ssize_t written = write(master, from, count);
            if (written > 0) {
                if (at < size) {
                    at += (size_t)written;
                } else {
                    ++endsSent;
                }
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                fail("write");
            }
        }
        int status;
        if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            while (copyOutput(master) > 0) {
            }
            close(master);
            return statusOf(status);
        }
    }
    close(master);
    return waitForChild();
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fputs("usage: feed pieces|nonblock|tty|ttyin FILE PROGRAM [ARG...]\n", stderr);
        return 125;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, passOnSignal);
    signal(SIGINT, passOnSignal);
    size_t size;
    char *bytes = readFile(argv[2], &size);
    char **program = argv + 3;
    if (strcmp(argv[1], "pieces") == 0 || strncmp(argv[1], "pieces=", 7) == 0) {
        return feedPieces(bytes, size, argv[1][6] == '=' ? argv[1] + 7 : NULL, program);
    }
    if (strcmp(argv[1], "nonblock") == 0) {
        return feedNonblocking(bytes, size, program);
    }
    if (strcmp(argv[1], "tty") == 0 || strcmp(argv[1], "ttyin") == 0) {
        return feedTerminal(bytes, size, strcmp(argv[1], "ttyin") == 0, program);
    }
    fprintf(stderr, "feed: no mode %s\n", argv[1]);
    return 125;
}
