// The registry port of the simulated host: a read-only view of the keys derived from the tokens.

#include "platform/machine_view/sim_host_impl.h"

namespace vivev::platform::sim {

namespace {

// Strips leading and trailing backslashes and lowers the case, so "\SYSTEM\CurrentControlSet\" and
// "system\currentcontrolset" open the same key. Doubled inner backslashes are left as they are.
std::string normalise(std::string_view path) {
    while (!path.empty() && path.front() == '\\') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    return toLower(path);
}

}  // namespace

// Only the local-machine root holds keys. Any other root, or a path not present in registryKeys(),
// gives file-not-found and leaves out invalid. The first open is what writes the registry out.
ErrorCode SimRegistry::openKey(RegistryRoot root, std::string_view subKey, Handle& out) {
    out = kInvalidHandle;
    if (root != RegistryRoot::LocalMachine) {
        return err::kFileNotFound;
    }
    std::string path = normalise(subKey);
    if (h_.registryKeys().count(path) == 0) {
        return err::kFileNotFound;
    }
    out = h_.addHandle(KeyHandle{path});
    return err::kSuccess;
}

// Ignores handles that are not key handles, so a drive or hub handle passed here stays open.
void SimRegistry::closeKey(Handle key) {
    if (h_.handle<KeyHandle>(key) != nullptr) {
        h_.removeHandle(key);
    }
}

// The key is found again by path, because the registry may have been rebuilt since it was opened.
// An index past the list gives no-more-items, which ends a loop counting up from 0.
ErrorCode SimRegistry::enumSubKey(Handle key, std::uint32_t index, std::string& name) {
    auto* k = h_.handle<KeyHandle>(key);
    if (k == nullptr) {
        return err::kInvalidHandle;
    }
    const auto& reg = h_.registryKeys();
    auto it = reg.find(k->path);
    if (it == reg.end()) {
        return err::kKeyDeleted;
    }
    if (index >= it->second.subkeys.size()) {
        return err::kNoMoreItems;
    }
    name = it->second.subkeys[index];
    return err::kSuccess;
}

// Value names match without regard to case, and the first match wins. The errors are checked in
// this order: invalid handle, key deleted, value not found.
const RegValue* SimRegistry::value(Handle key, std::string_view name, ErrorCode& error) {
    auto* k = h_.handle<KeyHandle>(key);
    if (k == nullptr) {
        error = err::kInvalidHandle;
        return nullptr;
    }
    const auto& reg = h_.registryKeys();
    auto it = reg.find(k->path);
    if (it == reg.end()) {
        error = err::kKeyDeleted;
        return nullptr;
    }
    for (const auto& v : it->second.values) {
        if (equalsNoCase(v.name, name)) {
            error = err::kSuccess;
            return &v;
        }
    }
    error = err::kFileNotFound;
    return nullptr;
}

ErrorCode SimRegistry::readString(Handle key, std::string_view valueName, std::string& out) {
    ErrorCode error = err::kSuccess;
    const RegValue* v = value(key, valueName, error);
    if (v == nullptr) {
        return error;
    }
    // On a type mismatch out is left untouched; readNumber and readBinary work the same way.
    if (v->type != RegValue::Type::String) {
        return err::kUnsupportedType;
    }
    out = v->text;
    return err::kSuccess;
}

ErrorCode SimRegistry::readNumber(Handle key, std::string_view valueName, std::uint32_t& out) {
    ErrorCode error = err::kSuccess;
    const RegValue* v = value(key, valueName, error);
    if (v == nullptr) {
        return error;
    }
    if (v->type != RegValue::Type::Number) {
        return err::kUnsupportedType;
    }
    out = v->number;
    return err::kSuccess;
}

ErrorCode SimRegistry::readBinary(Handle key, std::string_view valueName, std::vector<std::uint8_t>& out) {
    ErrorCode error = err::kSuccess;
    const RegValue* v = value(key, valueName, error);
    if (v == nullptr) {
        return error;
    }
    if (v->type != RegValue::Type::Binary) {
        return err::kUnsupportedType;
    }
    out = v->bytes;
    return err::kSuccess;
}

}  // namespace vivev::platform::sim
