#pragma once

#include "base/plan.h"

#include <QString>
#include <QStringList>

namespace cw {

// Compact JSON composition text of a plan (before hashing).
QString composition_text(const QStringList& uids, const Plan& plan);

}  // namespace cw
