/* Reads TSP chunks separated by NUL bytes on stdin and compiles each with the
 * Lua 5.4 the instruments' script language is built on; prints "ok" or the
 * compiler's message per chunk, one line each. */
#include <lauxlib.h>
#include <lua.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  static char buffer[1 << 20];
  size_t length = fread(buffer, 1, sizeof buffer - 1, stdin);
  buffer[length] = '\0';
  lua_State* L = luaL_newstate();
  if (!L) return 2;
  for (size_t start = 0; start < length;) {
    const char* chunk = buffer + start;
    size_t size = strlen(chunk);
    if (luaL_loadbuffer(L, chunk, size, "tsp") == LUA_OK) {
      puts("ok");
    } else {
      const char* message = lua_tostring(L, -1);
      for (const char* p = message; *p; ++p) putchar(*p == '\n' ? ' ' : *p);
      putchar('\n');
    }
    lua_settop(L, 0);
    start += size + 1;
  }
  lua_close(L);
  return 0;
}
