/*
 * Prints the supported-products listing: a heading line with the version and the suite's product
 * wording, then a bordered two-column table of product and test-suite versions. Each column is as
 * wide as the widest of its title and every row value, measured in UTF-8 code points, and every
 * cell is right-padded to that width. The overload without a stream writes to standard output.
 */
#include "vetra/releases/products_table.h"

#include <algorithm>
#include <iostream>

#include "base/format.h"
#include "vetra/config/products.h"

namespace releases {

namespace {

// Display width: UTF-8 code points.
size_t Width(const std::string& s) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point counts once;
  // for example "é" is two bytes but width 1.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Requires width >= Width(s). This holds because w1 and w2 are maxima over every value that is
// passed in.
std::string Pad(const std::string& s, size_t width) { return s + std::string(width - Width(s), ' '); }

}  // namespace

void ShowSupportedProductsTable(const std::vector<SupportedProductRow>& rows, const std::string& vetraVersion,
                                const std::string& suiteName, std::ostream& out) {
  std::string heading, title;
  // Any other suite leaves heading and title empty, so the heading line ends right after ", " and
  // the first column title is blank.
  if (suiteName == config::kTinykernSuite) {
    heading = "supported versions of Tinykern and test suites are:";
    title = "Tinykern Version";
  } else if (suiteName == config::kFernleafSuite) {
    heading = "supported versions of Nimbus IoT Fernleaf and test suites are:";
    title = "Fernleaf Version";
  } else if (suiteName == config::kFernleafV2Suite) {
    heading = "supported versions of Nimbus IoT Fernleaf Nucleus and test suites are:";
    title = "Fernleaf Nucleus Version";
  }
  out << base::Sprintf("For VETRA %v, %v\n", vetraVersion, heading);

  const std::string suite_title = "TestSuite Version";
  size_t w1 = Width(title), w2 = Width(suite_title);
  for (const auto& r : rows) {
    w1 = std::max(w1, Width(r.ProductVersion));
    w2 = std::max(w2, Width(r.TestSuiteVersion));
  }
  // Each column gets one space of padding on each side, so a column of width 24 has 26 '='
  // characters.
  const std::string border = "+" + std::string(w1 + 2, '=') + "+" + std::string(w2 + 2, '=') + "+\n";
  auto line = [&](const std::string& a, const std::string& b) {
    return "| " + Pad(a, w1) + " | " + Pad(b, w2) + " |\n";
  };
  out << border << line(title, suite_title) << border;
  for (const auto& r : rows) out << line(r.ProductVersion, r.TestSuiteVersion);
  out << border;
}

void ShowSupportedProductsTable(const std::vector<SupportedProductRow>& rows, const std::string& vetraVersion,
                                const std::string& suiteName) {
  ShowSupportedProductsTable(rows, vetraVersion, suiteName, std::cout);
}

}  // namespace releases
