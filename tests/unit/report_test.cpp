// The seven report lines: order, labels, "n/a" for absent values, values written unchanged.
#include "main/report.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

// Captures what print_report writes to stdout, so the whole report can be compared as one string.
std::string printed(ReportValues values) {
  testing::internal::CaptureStdout();
  print_report(std::move(values));
  return testing::internal::GetCapturedStdout();
}

TEST(PrintReport, EverythingAbsent) {
  // Absent values print as "n/a"; the providers string and the enabled flag have no absent form
  // and are printed exactly as passed.
  EXPECT_EQ(printed(ReportValues{{}, {}, {}, {}, false, "none", {}}),
            "openwrt-release: n/a\n"
            "talvo-version: n/a\n"
            "talvo-release: n/a\n"
            "site-version: n/a\n"
            "vpn-providers: none\n"
            "autoupdater-default-branch: n/a\n"
            "autoupdater-default-enabled: false\n");
}

TEST(PrintReport, EachValueOnItsOwnLabelUnchanged) {
  ReportValues values;
  values.talvo_release = "2026.1";
  values.talvo_version = "v1.2.3";
  // A newline, quotes, a tab and a non-ASCII character appear in the output as they are, with no
  // escaping or quoting.
  values.site_version = "site\n\"two\"\tlines \u00e9";
  // An empty but present branch prints as an empty value, not as "n/a", and a literal "n/a"
  // release below prints the same as an absent one.
  values.autoupdater_default_branch = "";
  values.autoupdater_default_enabled = true;
  values.vpn_providers_str = "wireguard, fastd";
  values.openwrt_release = "n/a";
  EXPECT_EQ(printed(std::move(values)),
            "openwrt-release: n/a\n"
            "talvo-version: v1.2.3\n"
            "talvo-release: 2026.1\n"
            "site-version: site\n\"two\"\tlines \u00e9\n"
            "vpn-providers: wireguard, fastd\n"
            "autoupdater-default-branch: \n"
            "autoupdater-default-enabled: true\n");
}

}  // namespace
}  // namespace fw
