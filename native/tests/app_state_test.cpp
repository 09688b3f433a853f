#include <gtest/gtest.h>

#include "app_state.h"

namespace lumo {
namespace {

// The numbers logs and snapshots show for each state; a state added or reordered in the variant
// must keep them.
static_assert(state_number(AppState{}) == 0);
static_assert(state_number(screen::ShareQr{}) == 1);
static_assert(state_number(screen::WifiMenu{}) == 3);
static_assert(state_number(screen::WifiQr{}) == 4);
static_assert(state_number(screen::OperationsMenu{}) == 5);
static_assert(state_number(screen::ConfirmDelete{}) == 8);

TEST(AppStateTest, StatesWithPayloadsKeepTheirNumbers) {
  EXPECT_EQ(state_number(screen::ExtractZip{}), 6);
  EXPECT_EQ(state_number(screen::TextView{}), 7);
  EXPECT_EQ(state_number(screen::OrganizePreview{}), 9);
  EXPECT_EQ(state_number(screen::UpdateScreen{}), 11);
}

}  // namespace
}  // namespace lumo
