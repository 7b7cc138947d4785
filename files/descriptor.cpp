// SPDX-License-Identifier: MIT
#include "descriptor.hpp"

#include "system.hpp"

namespace scrnconv::files {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() { close(); }

bool Descriptor::close() {
    if (fd_ < 0) return true;
    // release() empties fd_ before the system call, so a failed close is not repeated by the
    // destructor on a reused number.
    return system::close_file(release());
}

} // namespace scrnconv::files
