/*
 * Keeps installed tick sources as a chain: each remembers its predecessor, and destroying the
 * current one reinstates it.
 */
#include "capture/OutlineTicks.h"

namespace {
TOutlineTickSource* TheSource = nullptr;
} // namespace

TOutlineTickSource::TOutlineTickSource() : FPrevious(TheSource) {
    TheSource = this;
}

TOutlineTickSource::~TOutlineTickSource() {
    if (TheSource == this)
        TheSource = FPrevious;
}

TOutlineTickSource* TOutlineTickSource::Installed() {
    return TheSource;
}
