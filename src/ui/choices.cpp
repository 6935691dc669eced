#include "ui/choices.h"

int baud_choice_of(int rate) { return baud_rate_index(rate); }
