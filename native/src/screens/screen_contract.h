// What every screen under screens/ provides, one overload of each per screen struct:
//
//   AppState handle_button(ExplorerState& app, screen::X& current, Button button);
//     Handles one button (never Button::Exit, which the frame loop takes first) and returns the
//     next state: `current` itself to stay. It may change any other field of `app` and may run a
//     long operation to its end, but never assigns `app.state`: the frame loop does that with
//     the returned value once the handler is done.
//
//   void draw_overlay(Painter& painter, const ExplorerState& app, const screen::X& current);
//     Draws the screen's overlay over the Browse screen (nothing for screens without one).
//
// The frame loop calls both through one std::visit, so a screen without either does not build.
#pragma once

#include <utility>

#include "app_state.h"
#include "draw/painter.h"
#include "explorer_state.h"
#include "platform/buttons.h"

namespace lumo {

// A question's keys: A answers yes (`confirm` runs and gives the next state), B and Start cancel
// back to Browse, every other button keeps the screen.
template <typename Screen, typename Confirm>
AppState confirm_or_cancel(Screen& current, Button button, Confirm&& confirm) {
  switch (button) {
    case Button::A:
      return std::forward<Confirm>(confirm)();
    case Button::B:
    case Button::Start:
      return screen::Browse{};
    default:
      return std::move(current);
  }
}

}  // namespace lumo
