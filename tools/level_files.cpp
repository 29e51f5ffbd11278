#include "level_files.hpp"
