#include "device/phi_exception.h"

#include <sstream>

namespace vivev::device {

CPhiException CPhiException::FromApi(std::int32_t code, std::string_view method, std::string_view entry,
                                     SourceLocation where) {
    std::ostringstream text;
    text << "File " << where.file_name() << ", line " << where.line() << ", Func " << method << " : "
         << entry;
    return CPhiException(code, text.str());
}

void CheckApiResult(std::int32_t result, std::string_view method, std::string_view entry,
                    SourceLocation where) {
    if (result != 0) {
        throw CPhiException::FromApi(result, method, entry, where);
    }
}

}  // namespace vivev::device
