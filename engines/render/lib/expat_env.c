/* expat reads its debugging switches (EXPAT_ACCOUNTING_DEBUG,
   EXPAT_ENTROPY_DEBUG) from the environment. A module has none: the glue
   offers no WASI environment, and asking for it would make the module
   import environ_get. In the module the switches read as unset. */
#include <stddef.h>

char *fg_expat_getenv(const char *name) {
  (void)name;
  return NULL;
}
