#include "zorvik/api/server.hpp"

#include <gtest/gtest.h>

#include "zorvik/runtime.hpp"

namespace zorvik::testing {
namespace {

TEST(ListenLocalApi, APortInUseIsAnErrorWithTheSystemText) {
  Runtime runtime{1, 1};
  auto first = api::listen_local_api(runtime.executor(), 0);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->local_endpoint().address().to_string(), "127.0.0.1");
  auto second = api::listen_local_api(runtime.executor(), first->local_endpoint().port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Address already in use");
}

}  // namespace
}  // namespace zorvik::testing
