// Device nodes and mount points of the token units, as the tokens' links report them. Links that
// keep no volumes of the operating system (simulated tokens) name none: their units live nowhere
// on this machine, and a made-up name could be taken for a real disk's.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/machine_view/sim_host_impl.h"

namespace vivev::platform::sim {

namespace {

// "/media/u/VIVEV/" names the same folder as "/media/u/VIVEV".
std::string_view withoutTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
    }
    return p;
}

std::string canonicalOf(std::string_view p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(std::filesystem::path(p), ec);
    return ec ? std::string{} : c.string();
}

}  // namespace

std::optional<UnitPlace> SimPlaces::unitPlace(char letter) {
    if (letter == 0) {
        return std::nullopt;
    }
    const View& v = h_.view();
    auto it = std::find_if(v.storages.begin(), v.storages.end(), [letter](const StorageRec& r) {
        return r.kind == StorageKind::TokenUnit && r.letter == letter;
    });
    if (it == v.storages.end()) {
        return std::nullopt;
    }
    ITokenVolumes* volumes = h_.slots[it->token].link->volumes();
    if (volumes == nullptr) {
        return std::nullopt;
    }
    UnitPlace p = volumes->place(it->unit);
    if (p.node.empty()) {
        return std::nullopt;
    }
    return p;
}

std::optional<DrivePlace> SimPlaces::place(char letter) {
    auto p = unitPlace(letter);
    if (!p) {
        return std::nullopt;
    }
    return DrivePlace{std::move(p->node), std::move(p->mountPoint)};
}

char SimPlaces::letterOf(std::string_view path) {
    if (path.empty()) {
        return 0;
    }
    const std::string_view typed = withoutTrailingSlashes(path);
    std::vector<std::pair<char, UnitPlace>> places;
    for (const StorageRec& r : h_.view().storages) {
        if (r.kind == StorageKind::TokenUnit && r.letter != 0) {
            if (auto p = unitPlace(r.letter)) {
                places.emplace_back(r.letter, std::move(*p));
            }
        }
    }
    auto names = [](const UnitPlace& p) {
        std::vector<std::string> all = p.nodes;
        if (!p.mountPoint.empty()) {
            all.push_back(p.mountPoint);
        }
        return all;
    };
    // As typed first; then through links (/dev/disk/by-id/..., a mount point reached by a link).
    for (const auto& [letter, p] : places) {
        for (const auto& name : names(p)) {
            if (withoutTrailingSlashes(name) == typed) {
                return letter;
            }
        }
    }
    const std::string real = canonicalOf(path);
    if (real.empty()) {
        return 0;
    }
    for (const auto& [letter, p] : places) {
        for (const auto& name : names(p)) {
            if (canonicalOf(name) == real) {
                return letter;
            }
        }
    }
    return 0;
}

std::vector<std::string> SimPlaces::tokensLackingLetters() {
    const View& v = h_.view();
    std::vector<std::string> serials;
    for (std::size_t k = 0; k < v.tokens.size(); ++k) {
        const bool lacking = v.tokens[k].attached &&
                             std::any_of(v.storages.begin(), v.storages.end(), [k](const StorageRec& r) {
                                 return r.kind == StorageKind::TokenUnit && r.token == k && r.letter == 0;
                             });
        if (lacking) {
            serials.push_back(v.tokens[k].snapshot.serial);
        }
    }
    return serials;
}

}  // namespace vivev::platform::sim
