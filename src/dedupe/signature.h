#pragma once

#include "base/plan.h"

#include <QString>
#include <QStringList>

namespace cw {

// Compact JSON composition text of a plan (before hashing).
QString composition_text(const QStringList& uids, const Plan& plan);

// The composition signature: the SHA-1 of the composition text, as 40
// lowercase hexadecimal digits.
QString composition_signature(const QStringList& uids, const Plan& plan);

}  // namespace cw
