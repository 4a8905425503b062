// The compiled-in access tables: which "plugin:" commands the program's own pages may call.
#pragma once

#include "framework/core/acl.hpp"

namespace velvix::config {

fw::AccessTables access_tables();

}  // namespace velvix::config
