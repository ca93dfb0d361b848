// Gathering the seven report values from the filesystem, and printing the report.
#pragma once

#include <optional>
#include <string>

#include "squashfs/filesystem.h"

namespace fw {

struct ReportValues {
  std::optional<std::string> talvo_release;
  std::optional<std::string> talvo_version;
  std::optional<std::string> site_version;
  std::optional<std::string> autoupdater_default_branch;
  bool autoupdater_default_enabled = false;
  std::string vpn_providers_str;
  std::optional<std::string> openwrt_release;
};

// Runs the gathering steps in their fixed order; never fails.
ReportValues gather_report_values(const squashfs::Filesystem& read_filesystem);

// Prints the seven report lines.
void print_report(ReportValues values);

}  // namespace fw
