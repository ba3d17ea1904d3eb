// From "Play" to the lobby chooser: the account chooser, the Kerberos login poll, and the user
// name and password boxes. The password only ever becomes a keytab; its text is blanked at once.
#pragma once

#include <string>

class async_krb5_wrapper;

namespace frontend {

extern std::string EnteredUsername;
// The Kerberos wrapper these screens use; null: the game's own.
extern async_krb5_wrapper* LoginWrapper;

// Overwrites the text with blanks before releasing it.
void BlankAndClear(std::string& text);

void Tick_PROMPT_USERNAME_MENU(float dt);
void Tick_LOGIN(float dt);
void Tick_ENTER_USERNAME(float dt);
void Tick_ENTER_PASSWORD(float dt);

}  // namespace frontend
