#pragma once

#include <QString>

#include <cstdio>

namespace cw {

// clipweave-cli --audit DIR: prints how alike the outputs of `dir` look (a
// histogram and the most alike pairs) and writes every pair to the folder's
// kAuditCsvFileName. Returns the exit code.
int audit_folder(const QString& dir, std::FILE* out, std::FILE* err);

}  // namespace cw
