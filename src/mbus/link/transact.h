#pragma once
// One exchange on the bus: send, settle, collect the answer within the baud-dependent time.
#include "mbus/link/frame.h"

int reply_timeout_ms(int baud_rate, int answer_length);
void settling_delay(int baud_rate);
void log_hex(const uint8_t* bytes, int count);

void transact(LinkContext& link);
AnswerKind classify_answer(const LinkContext& link);
bool check_ud2(const LinkContext& link);
