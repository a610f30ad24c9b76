#pragma once

#include "base/random.h"

#include <QByteArray>
#include <QDir>
#include <QRandomGenerator>
#include <QString>

#include <csignal>
#include <optional>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

// Undo a test's change of process-wide state when the scope ends, also when a
// failed assertion leaves the test early.
namespace cwtest {

// Enters `dir` (when given) and returns to the folder current before.
class CurrentDirGuard {
  public:
    explicit CurrentDirGuard(const QString& dir = {}) : saved_(QDir::currentPath()) {
        if (!dir.isEmpty())
            QDir::setCurrent(dir);
    }
    ~CurrentDirGuard() { QDir::setCurrent(saved_); }
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

  private:
    QString saved_;
};

// Sets an environment variable (when a value is given) and puts back the
// value it had, or unsets it when it had none.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name, std::optional<QByteArray> value = std::nullopt)
        : name_(name) {
        if (qEnvironmentVariableIsSet(name))
            saved_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
    }
    ~EnvGuard() {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

// Sets a process-wide variable (when a value is given) and puts back the value
// it had.
template <typename T>
class ValueGuard {
  public:
    explicit ValueGuard(T& variable) : variable_(variable), saved_(variable) {}
    ValueGuard(T& variable, T value) : ValueGuard(variable) { variable_ = std::move(value); }
    ~ValueGuard() { variable_ = std::move(saved_); }
    ValueGuard(const ValueGuard&) = delete;
    ValueGuard& operator=(const ValueGuard&) = delete;

  private:
    T& variable_;
    T saved_;
};

// Keeps the state of the program's one random generator, so a test that seeds
// it leaves the following tests the sequence they would have had.
class RngGuard {
  public:
    RngGuard() : saved_(cw::rng()) {}
    ~RngGuard() { cw::rng() = saved_; }
    RngGuard(const RngGuard&) = delete;
    RngGuard& operator=(const RngGuard&) = delete;

  private:
    QRandomGenerator saved_;
};

#ifndef _WIN32
// Puts back a resource limit's soft and hard values; `set_soft` lowers the
// soft one for the test.
class RlimitGuard {
  public:
    explicit RlimitGuard(int resource) : resource_(resource) {
        ok_ = getrlimit(resource_, &saved_) == 0;
    }
    ~RlimitGuard() {
        if (ok_)
            setrlimit(resource_, &saved_);
    }
    // False when the limit could not be read or set.
    bool set_soft(rlim_t value) {
        rlimit changed = saved_;
        changed.rlim_cur = value;
        return ok_ && setrlimit(resource_, &changed) == 0;
    }
    RlimitGuard(const RlimitGuard&) = delete;
    RlimitGuard& operator=(const RlimitGuard&) = delete;

  private:
    int resource_;
    rlimit saved_{};
    bool ok_ = false;
};
#endif

// Puts back the disposition a signal had; `handler`, when given, replaces it
// for the scope.
class SignalGuard {
  public:
    explicit SignalGuard(int sig) : sig_(sig) {
#ifndef _WIN32
        sigaction(sig_, nullptr, &saved_);
#else
        saved_ = std::signal(sig_, SIG_DFL);
        std::signal(sig_, saved_);
#endif
    }
    SignalGuard(int sig, void (*handler)(int)) : SignalGuard(sig) {
        std::signal(sig_, handler);
    }
    ~SignalGuard() {
#ifndef _WIN32
        sigaction(sig_, &saved_, nullptr);
#else
        std::signal(sig_, saved_);
#endif
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    int sig_;
#ifndef _WIN32
    struct sigaction saved_ {};
#else
    void (*saved_)(int) = SIG_DFL;
#endif
};

// Calls `restore` when the scope ends, for state without a guard of its own.
template <typename Fn>
class ScopeExit {
  public:
    explicit ScopeExit(Fn restore) : restore_(std::move(restore)) {}
    ~ScopeExit() { restore_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    Fn restore_;
};

}  // namespace cwtest
