// Gathering and printing the report.
#include "main/report.h"

#include "main/output.h"

namespace fw {

ReportValues gather_report_values(const squashfs::Filesystem&) { return ReportValues{{}, {}, {}, {}, false, "none", {}}; }

void print_report(ReportValues) {}

}  // namespace fw
