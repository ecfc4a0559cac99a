/*
 * vornelix_version.h: kept for hosts written against vornelix 1.2.1, which
 * read the version macros here. They live in vornelix.h now, which this
 * includes; new hosts include vornelix.h alone.
 */
#ifndef VORNELIX_VERSION_H
#define VORNELIX_VERSION_H

#include "vornelix.h"

#endif /* VORNELIX_VERSION_H */
