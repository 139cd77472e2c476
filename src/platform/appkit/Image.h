#pragma once

#include <string>

namespace tavrin::appkit {

// An image, named by the file it is drawn from. Shared, never copied: callers compare identity.
struct Image {
    std::string path;
};

}  // namespace tavrin::appkit
