#pragma once

#include "engine/planned_output.h"

#include <QSet>
#include <QString>

#include <mutex>

namespace cw {

// Gives a run's outputs their names: never one a file holds, nor one already
// given to an output of the run that is not made yet (compared without case,
// as Windows' file names are). Numbered names only move forward within a run.
// Safe to call from outputs rendered side by side.
class OutputNamer {
  public:
    explicit OutputNamer(const QString& name_template = {}) : template_(name_template) {}

    // A free name for `request`, given to it from now on.
    QString name(const NameRequest& request);
    // Another free name of the same kind, for an output whose planned name
    // another program took meanwhile.
    QString rename(const NameRequest& request) { return name(request); }

  private:
    QString template_;
    std::mutex mutex_;
    QSet<QString> given_;
    long long next_number_ = 1;
};

}  // namespace cw
