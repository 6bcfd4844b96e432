// A value handle: keeps one Lua value (a function, a table, a box, a coroutine, anything) alive
// in its state's registry, so the host can hold a script callback or table without luaL_ref by
// hand.
// Handles may outlive their state: each one holds a share of the state's life token, which the
// state marks dead when it closes, so a handle released afterwards touches nothing.
//
// A handle is used on the thread that drives its state, like the state itself. It moves but
// does not copy (a copy would need a registry slot, which can run out of memory): make a second
// one from the pushed value when two owners are needed.
#pragma once

#include "LuaTraits.h"

struct KLuaStateToken;

class LUAHOST_API XLuaRef
{
public:
    // An empty handle: pushes nil, holds nothing.
    XLuaRef() : m_pToken(nullptr), m_nRef(LUA_NOREF) {}
    // Keeps the value at nIndex of L (any thread of a state the library opened). Empty when L is
    // no such state or memory ran out (after a failed check).   [-0, +0, -]
    XLuaRef(lua_State* L, int nIndex);
    XLuaRef(XLuaRef&& other) noexcept : m_pToken(other.m_pToken), m_nRef(other.m_nRef)
    {
        other.m_pToken = nullptr;
        other.m_nRef = LUA_NOREF;
    }
    XLuaRef& operator=(XLuaRef&& other) noexcept;
    XLuaRef(const XLuaRef&) = delete;
    XLuaRef& operator=(const XLuaRef&) = delete;
    // Releases the value; after the state closed, only the share of the token.   [-0, +0, -]
    ~XLuaRef() { Release(); }

    // Drops the value now; the handle becomes empty.   [-0, +0, -]
    void Release();
    // 1 when the handle holds a value and its state is still open.
    int IsValid() const;
    // The main thread of the handle's state, or null when empty or closed.
    lua_State* GetState() const;
    // 1 when the handle holds a value of L's state (L any thread of it), still open.
    //   [-0, +0, -]
    int BelongsTo(lua_State* L) const;
    // Pushes the value onto L, which must be a thread of the handle's state; nil when the
    // handle is empty or its state closed, or (after a failed check) L belongs to another
    // state. 1 when the value was pushed, 0 when nil was pushed instead.   [-0, +1, -]
    int Push(lua_State* L) const;
    // 1 when both hold the same Lua value (raw equality) of the same open state; two empty
    // handles are equal.   [-0, +0, -]
    bool operator==(const XLuaRef& other) const;
    bool operator!=(const XLuaRef& other) const { return !(*this == other); }

    // Typed calls of the held value (see LuaCall in LuaTyped.h): Call<R...>(args...).
    template <typename... R, typename... A> auto Call(const A&... args) const;
    // The held value as a T (LuaTyped.h), a copy for a container; empty, without a report, when
    // it is no T, or the handle is empty or its state closed. LuaMakeRef makes a handle from a
    // C++ value.   [-0, +0, -]
    template <typename T> std::optional<T> Get() const;

private:
    KLuaStateToken* m_pToken; // a share of the state's life token, or null
    int m_nRef;               // the registry slot (LUA_REFNIL for nil), or LUA_NOREF
};

// A handle as a value that crosses: as a parameter it takes any value (nil included, a missing
// argument not); pushing an empty handle pushes nil.
template <> struct KLuaTrait<XLuaRef>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "value"; }
    static void Push(lua_State* L, const XLuaRef& ref) { ref.Push(L); }
    static bool Test(lua_State* L, int n) { return !lua_isnone(L, n); }
    // Takes a registry slot: the one read that can allocate; out of memory it gives an empty
    // handle.
    static XLuaRef Read(lua_State* L, int n) { return XLuaRef(L, n); }
};
