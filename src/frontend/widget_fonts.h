// The fonts the widgets draw with, under the names the screens use. Game initialisation creates
// them (with the shell's other fonts); until then they measure and draw nothing.
#pragma once

#include "base/gl/simple_font.h"
#include "shell/game_init.h"

inline morricklib::simple_font& FontLucida40 = ChooserLucidaFont40;
inline morricklib::simple_font& FontLucida30 = ChooserLucidaFont30;
inline morricklib::simple_font& FontLucida20 = ChooserLucidaFont20;
inline morricklib::simple_font& FontCourier30Bold = ChooserCourierBoldFont30;
inline morricklib::simple_font& FontCourier20Bold = ChooserCourierBoldFont20;
inline morricklib::simple_font& FontCourier24Bold = ChooserCourierBoldFont24;
inline morricklib::simple_font& FontCourier18Bold = ChooserCourierBoldFont18;
inline morricklib::simple_font& FontTimes24Bold = TimesBoldFont24;
inline morricklib::simple_font& FontTimes15Bold = ChooserTimesBoldFont15;
inline morricklib::simple_font& FontTimes14 = ChooserTimesFont14;
inline morricklib::simple_font& FontLucida18 = LucidaFont18;
inline morricklib::simple_font& FontLucida16Bold = LucidaBoldFont16;
inline morricklib::simple_font& FontLucida9 = LucidaFont9;
inline morricklib::simple_font& FontTimes16Bold = TimesBoldFont16;
inline morricklib::simple_font& FontTimes20Bold = TimesBoldFont20;
inline morricklib::simple_font& FontTimes18Bold = TimesBoldFont18;
