#include "app/entry/OneShot.h"

namespace entry {

std::optional<int> runOneShot(int, char*[]) {
    return std::nullopt;
}

} // namespace entry
