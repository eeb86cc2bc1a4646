#include "shell/app_bus_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/temporary_directory.h"

namespace quorin {
namespace {

// The default container's name is the bundle identifier, whichever way its
// path is spelled (trailing slash, a link to it).
TEST(AppBusNameTest, DefaultContainerIsTheBundleIdentifier) {
  testing::TemporaryDirectory directory;
  const std::string container = directory.path() + "/com.example.app";
  std::filesystem::create_directory(container);
  std::filesystem::create_directory_symlink(container, directory.path() + "/link");
  EXPECT_EQ(appBusName("com.example.app", container, container), "com.example.app");
  EXPECT_EQ(appBusName("com.example.app", container + "/", container), "com.example.app");
  EXPECT_EQ(appBusName("com.example.app", directory.path() + "/link", container), "com.example.app");
}

// Another container: the identifier, ".c" and the first 16 hex digits of the
// SHA-256 of the resolved path; a link to the container gives the same name.
TEST(AppBusNameTest, OtherContainerCarriesTheDigestOfItsResolvedPath) {
  // printf '%s' /tmp | sha256sum
  EXPECT_EQ(appBusName("com.example.app", "/tmp", "/nowhere/default"), "com.example.app.ce9671acd244849c5");
  testing::TemporaryDirectory directory;
  const std::string container = directory.path() + "/other";
  std::filesystem::create_directory(container);
  std::filesystem::create_directory_symlink(container, directory.path() + "/link");
  std::optional<std::string> direct = appBusName("com.example.app", container, "/nowhere/default");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->size(), std::string("com.example.app.c").size() + 16);
  EXPECT_EQ(appBusName("com.example.app", directory.path() + "/link/", "/nowhere/default"), direct);
  EXPECT_NE(appBusName("com.example.app", directory.path(), "/nowhere/default"), direct);
}

// Bundle identifiers that are not bus names mean no name.
TEST(AppBusNameTest, InvalidBundleIdentifiersHaveNoName) {
  for (const char* identifier : {"", "app", "com..app", ":1.4", "com.example.1app", "com.ex ample", "com.é.app"}) {
    EXPECT_EQ(appBusName(identifier, "/tmp", "/tmp"), std::nullopt) << identifier;
  }
  EXPECT_EQ(appBusName(std::string(250, 'a') + ".b", "/tmp", "/nowhere"), std::nullopt);
  EXPECT_EQ(appBusName("com.example-app.x_y", "/tmp", "/tmp"), "com.example-app.x_y");
}

}  // namespace
}  // namespace quorin
