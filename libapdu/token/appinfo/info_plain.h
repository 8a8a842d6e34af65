#pragma once
// The information facet of the families whose capability question is always answered no.

#include "libapdu/facets.h"

namespace libapdu {

class CInfoPlain : public IAppInfo {
public:
    using IAppInfo::IAppInfo;
    bool HasCapability() override { return false; }
};

}  // namespace libapdu
