#pragma once
#include "storage/mini_dom.h"
