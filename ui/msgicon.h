// The icon of a message box. A header of its own, free of the dialog layer
// and of any toolkit, so that the window-free outcome messages
// (appcore/messages.h), which pelmora-cli prints, can name it too.
#pragma once

enum class MsgIcon { None, Error, Information };
