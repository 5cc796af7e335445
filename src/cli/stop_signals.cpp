// StopSignals: the stop signals read through a signal descriptor on a thread of their own.
#include "cli/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/system/ignored_stop_signals.h"

void StopSignals::BlockInProcess() {
    // A blocked signal is taken whatever its disposition: one ignored on entry is never blocked.
    const sigset_t set = kaze::OS::StopSignalsInUse();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
    const sigset_t set = kaze::OS::StopSignalsInUse();
    m_signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_signalFd < 0 || m_wakeFd < 0) {
        if (m_signalFd >= 0) close(m_signalFd);
        if (m_wakeFd >= 0) close(m_wakeFd);
        m_signalFd = m_wakeFd = -1;
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

StopSignals::~StopSignals() {
    if (m_signalFd < 0) return;
    const uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
    close(m_signalFd);
    close(m_wakeFd);
}

void StopSignals::Run() {
    for (;;) {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info;
        if (fds[0].revents & POLLIN) {
            if (read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info)) m_onSignal();
        }
    }
}
