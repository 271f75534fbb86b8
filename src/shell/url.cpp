// WHATWG URL parser: implementation in progress (the header is the stable interface).
#include "shell/url.h"
