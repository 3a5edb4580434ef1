// The table of main pages that the workflow script's test reads too (fakes/page_cases.h), through
// this program's checks: the kind check, which refuses a template, then the page-load check, both
// on the site as it lies (GitHub's route checks this before the workflow is written) and on the
// copy that a publication from this computer uploads.
#include <gtest/gtest.h>

#include "fakes/page_cases.h"
#include "repo/project_kind.h"
#include "repo/site_build.h"
#include "repo/site_page.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::PageCase;

std::string described(const Result<void>& checked) {
    return checked ? "passes" : to_string(checked.error());
}

class PageCases : public ::testing::TestWithParam<PageCase> {};

INSTANTIATE_TEST_SUITE_P(Table, PageCases, ::testing::ValuesIn(test::page_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_P(PageCases, ThisComputersChecks) {
    const PageCase& c = GetParam();
    test::TempFolder temp;
    const fs::path top = temp / "repo";
    test::write_page_case(c, top);

    const auto plan = detect_project_kind(top);
    if (c.outcome == PageCase::Outcome::template_page) {
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), make_problem("needs-generator", c.path));
        return;
    }
    ASSERT_TRUE(plan) << to_string(plan.error());
    ASSERT_FALSE(plan->build);

    Result<void> expected;
    if (c.outcome == PageCase::Outcome::missing) {
        std::string detail = c.path;
        if (c.setting) {
            detail += "\n" + c.setting->first + "\n" + c.setting->second;
        }
        expected = std::unexpected(make_problem("missing-asset", detail));
    }
    const fs::path site = top / plan->folder;
    EXPECT_EQ(described(check_page_loads(top, site, PublishedFiles::ready_made)),
              described(expected))
        << "the site as it lies";
    ASSERT_TRUE(copy_site(site, temp / "site"));
    EXPECT_EQ(described(check_page_loads(top, temp / "site", PublishedFiles::all_but_hidden)),
              described(expected))
        << "the copy that is uploaded";
}

}  // namespace
}  // namespace kelvo
