/*
 * Picks a path by the request's kind and records it under one lock, so concurrent callers cannot
 * be handed the same one.
 */
#include "engine/output_namer.h"

namespace cw {

QString OutputNamer::name(const NameRequest& r) {
    std::lock_guard lock(mutex_);
    // Must fold case just as the insert below does, or a lookup would miss given paths.
    const auto given = [this](const QString& path) { return given_.contains(path.toCaseFolded()); };
    QString path;
    switch (r.kind) {
        case NameRequest::Kind::Template:
            path = free_template_output_path(r.dir, template_, r.tokens, r.number, next_number_,
                                             given);
            break;
        case NameRequest::Kind::Named:
            path = free_named_output_path(r.dir, r.base, given);
            break;
        case NameRequest::Kind::Numbered:
            path = free_numbered_output_path(r.dir, r.number, next_number_, given);
            break;
    }
    // Entries are never removed, so a path given up by rename stays taken.
    given_.insert(path.toCaseFolded());
    return path;
}

}  // namespace cw
