// Shared inside the link; not part of its interface.
#pragma once

#include "com232.h"

// The request code the running exchange waits for an answer to (0: none).
extern unsigned char expectedOrder;
// Identification learns whether the sensor echoes the request's code.
void LearnReplyEcho(unsigned char requestCode, unsigned char replyCode, bool first);
void ForgetReplyEcho(void);
// True when a sound reply with this code answers an earlier request.
bool StaleReply(unsigned char replyCode);
