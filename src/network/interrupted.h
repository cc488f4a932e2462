// The run's answer to the player's request to stop, as the player reads it. It lives with the downloads, the lowest
// work a stop cuts short, so that the downloads, the install and the console questions above them end alike.
#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/interrupt.h"

namespace kvr {

// The error of a run that stopped on request. Before the commit nothing in the game folder has changed.
inline constexpr std::string_view kInterruptedMessage = "Arret demande : aucun fichier du jeu modifie";

// kInterruptedMessage as an error.
Error interrupted_error();

// Success, or interrupted_error() once a stop was requested.
Result<void> check_interrupt(const Interrupt& interrupt);

}  // namespace kvr
