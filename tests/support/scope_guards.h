#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <optional>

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
