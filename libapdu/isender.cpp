/*
 * Control's default implementation: a transport that does not override it throws NotSupported.
 */
#include "libapdu/isender.h"

#include "libapdu/exceptions.h"

namespace libapdu {

void ISender::Control(std::uint32_t, const Bytes&, Bytes&) {
    throw CSCardException(LibCode::NotSupported, R"(.\token\isender)", 21);
}

ISender::~ISender() = default;

}  // namespace libapdu
