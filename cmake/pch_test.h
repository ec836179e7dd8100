#pragma once
#include "pch_base.h"
#include <gtest/gtest.h>
