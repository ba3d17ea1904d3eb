// Once a frame, after pacing: the raw input of the frame becomes game input. Mouse motion, the
// spy's movement and action-selection keys, the choice between keyboard-and-mouse and pad, pad
// navigation of menus, taking the spy over from the computer, Escape from a pad, the two action
// buttons, player control, and the lobby's idle flag.
#pragma once

#include <cstdint>

extern uint8_t SpyTakeoverLatch;  // the press that took the spy over does not also act
extern uint8_t LeftTriggerPressed, RightTriggerPressed;
extern uint8_t LobbyIdleReported;
extern uint8_t FrameLeftButtonDown;  // this frame's left-button state, after the rules below

constexpr double LOBBY_IDLE_SECONDS = 300.0;

void MapFrameInput(float elapsed, float dt, double now);
