#include "platform/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/temp_folder.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(MoveToTrash, APathThatIsNotUtf8IsRefusedBeforeTheTrashIsAsked) {
    test::TempFolder temp;
    const fs::path odd = temp / std::string("bad\xff name");
    std::ofstream(odd) << "x";
    EXPECT_FALSE(move_to_trash(odd));
    EXPECT_TRUE(fs::exists(odd));
}

TEST(TrashInfo, EscapesThePathButKeepsItsSlashes) {
    const std::string info = trash_info("/home/ann/Мої програми/K \"1\"\\%.app", 0);
    EXPECT_TRUE(info.starts_with(
        "[Trash Info]\nPath=/home/ann/%D0%9C%D0%BE%D1%97%20%D0%BF%D1%80%D0%BE%D0%B3%D1%80%D0%B0"
        "%D0%BC%D0%B8/K%20%221%22%5C%25.app\nDeletionDate="))
        << info;
}

TEST(TrashFolder, IsInTheDataHomeAndRelativeOnlyWithoutAnyHome) {
    EXPECT_EQ(trash_folder({.account_home = "/home/ann", .xdg_data = "/data"}), "/data/Trash");
    EXPECT_EQ(trash_folder({.account_home = "/home/ann"}), "/home/ann/.local/share/Trash");
    EXPECT_EQ(trash_folder({.home = "", .account_home = std::nullopt}), ".local/share/Trash");
}

}  // namespace
}  // namespace kelvo::platform
