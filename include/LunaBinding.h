// luahost: binding native C++ classes: KLunaBase, its member descriptors and the LUNA_* macros
// that declare them.
#pragma once

#include <stdarg.h>

#include <stddef.h>

#include <map>
#include <new>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <vector>

#include <lua.hpp>

#include "Platform.h"
#include "ScriptHost.h"
#include "LunaBindingDetail.h"

namespace luahost
{
namespace detail
{
struct luna_access;
} // namespace detail
} // namespace luahost

// ---- Object binding ----------------------------------------------------------------------
//
// A bound class derives from KLunaBase as its first base, declares itself with
// LUNA_DECLARE_CLASS and lists its script-visible members between LUNA_CLASS_BEGIN and
// LUNA_CLASS_END in one source file (see the macros below). K::Register(L) makes the class
// known in a state: the global K (the class table, which also holds GetDataInfo) and a class
// metatable in the registry. Objects then reach scripts as boxes, by pointer (PushToLua,
// XLuaScript::PushObj, push letter "o") or as a byte copy (PushCopyToLua), and scripts read
// and write their members and call their methods: obj.hp, obj.hp = 5, obj:Heal(10).
//
// Lifetime. A box by pointer holds the object's address and a link to it that the object
// cuts when it is destroyed: from then on every box of it, in every state, and every method
// read from one (obj.Heal) yields nothing, and an access logs an error naming the class and
// the member. Destroy an object on the thread that uses the states it was pushed into. An
// object that was never pushed pays nothing for this beyond a null test in its destructor. A
// box by copy owns a copy made by K's copy constructor; the copy is destroyed when Lua
// collects the box or the state closes (unless a script with the debug library took the
// box's "__gc" away: then what the copy owns is lost), and a method read from it keeps the box
// alive. Descriptor arrays and class names are static data.
//
// Identity. Pushing the same object by pointer into a state again yields the same box
// (rawequal), as long as the state still holds it: scripts compare objects and use them as
// table keys. Every push by copy makes a new box.
//
// Boundary. A value is used as an object of a class only when it is a box the library made
// for that class in that state; a light userdata read from a class table counts as a member
// only when it is one of that class's own descriptors. Class tables may hold any value: C
// functions and Lua functions without upvalues are read through objects as they are, except the
// class's static functions and constructors (LuaClass.h), which are refused there.

class LUAHOST_API KLunaBase
{
public:
    // Member kinds: what reading and writing a member does with its value.
    enum KE_LUNA_DATA_TYPE
    {
        KE_LUNA_INTEGER = 1, // signed 32-bit number
        KE_LUNA_STRING = 2,  // text; a getter's null text reads as nil
        KE_LUNA_DWORD = 3,   // unsigned 32-bit number
        KE_LUNA_ENUM = 4,    // signed 32-bit number
        KE_LUNA_BOOL = 5,    // boolean; writes pass 0 for nil and false, else 1
        KE_LUNA_FUNC = 6,    // method
        KE_LUNA_CLASS = 7,   // listed by GetDataInfo only: reads give nil, writes do nothing
        KE_LUNA_NUMBER = 8,  // double or float (typed members, LuaMembers.h)
        KE_LUNA_INT64 = 9,   // 64-bit integer, exact within 2^53 (typed members)
    };

    // A member value between Lua and an accessor: "String" members use pszValue, every other
    // kind nValue. What a setter receives:
    //   Integer, Enum: a number or numeric string, truncated toward zero (2.9 gives 2), within
    //     the signed 32-bit range; Dword: the same within 0 to 4294967295;
    //   String: a string, or a number's text; never null, and it belongs to Lua and lives
    //     only during the call (a setter that keeps it copies it);
    //   Bool: 0 for nil and false, 1 for anything else.
    // Any other value is refused with a report naming the class, the member and the value's
    // type, the setter is not called and the member keeps its value.
    struct KLuaValue
    {
        int nValue;
        const char* pszValue;
    };

    // Accessors and methods as plain functions called on the object's KLunaBase*; the
    // LUNA_* macros make them from member functions of the bound class.
    typedef KLuaValue (*TLunaGet)(KLunaBase* pObject);
    typedef void (*TLunaSet)(KLunaBase* pObject, KLuaValue value);
    // A method returns the number of results it pushed.
    typedef int (*TLunaFunc)(KLunaBase* pObject, XLuaScript* pScript);
    // Typed members (LuaMembers.h): pushes the member's value, or tests the value at nIndex
    // against the member's type and stores it. TLunaPush returns 1. TLunaStore returns 1 when
    // stored, 0 when the member cannot hold the value (nothing is changed then). Exceptions of
    // the accessors they call go on to the library, which raises them as Lua errors.
    //   [-0, +1, m] and [-0, +0, m]
    typedef int (*TLunaPush)(lua_State* L, KLunaBase* pObject);
    typedef int (*TLunaStore)(lua_State* L, int nIndex, KLunaBase* pObject);

    // One member of a bound class; an array of them ends with an entry whose pszName is null.
    // The class table keeps the entries' addresses: the array is static data, never changed.
    struct KLuaData
    {
        const char* pszName; // the key scripts use
        int nType;           // KE_LUNA_DATA_TYPE, or any other value (listed as "Unknown:<n>")
        const char* pszDesc; // may be null
        // Data members: null when scripts may not write, or read, the member.
        TLunaSet pfnSet;
        TLunaGet pfnGet;
        // Methods: the method, the read format its arguments must pass (null: no test), and
        // texts that GetDataInfo shows as "ParamDesc" and "Extra". Typed members: pszParam
        // names the type a refused write expects when the report names it (an enumeration).
        TLunaFunc pfnFunc;
        const char* pszParam;
        const char* pszParamDesc;
        const char* pszExtra;
        // Typed members: used instead of pfnGet and pfnSet when pfnPush is set; pfnGet and
        // pfnSet then only say whether the member can be read and written.
        TLunaPush pfnPush;
        TLunaStore pfnStore;
    };

    // What the library knows of a bound class, made by LUNA_CLASS_END as constant data: its
    // name, its descriptors and the size of its objects. Boxes carry the address of their class's
    // record; the record decides which boxes and which descriptors count as the class's own.
    struct KLunaClass
    {
        const char* pszName;
        const KLuaData* pLuaData; // the descriptor array
        int nDataCount;           // its entries before the end marker
        size_t uObjectSize;       // sizeof the class: the least a box by copy holds
        // The bound base the class names (LUNA_CLASS_END_BASE), or null. A box of this class
        // passes where the base is expected, and answers the base's members.
        const KLunaClass* pBase;
    };

    KLunaBase() : m_pLunaAnchor(nullptr) {}
    // A copy is a new object: no box of the original yields it.
    KLunaBase(const KLunaBase&) : m_pLunaAnchor(nullptr) {}
    KLunaBase& operator=(const KLunaBase&) { return *this; }
    // Every box of this object stops yielding it; nothing to do when it was never pushed.
    virtual ~KLunaBase();

    // Pushes this object onto L as a box of its class; LUNA_DECLARE_CLASS pushes by pointer,
    // so the object stays the host's to keep alive (see Lifetime above).   [-0, +(1|0), m]
    virtual int PushToLua(lua_State* L) const = 0;
    // Pushes a box holding a copy of this object, made by the copy constructor of its class
    // (LUNA_DECLARE_CLASS overrides this). 0 with nothing pushed, after a report, when the
    // object is of a class derived from the declaring one that does not declare itself, or
    // the class cannot be copied.   [-0, +(1|0), m]
    virtual int PushCopyToLua(lua_State* L) const
    {
        (void)L;
        return 0;
    }

    // The object of the box at nIndex: the stored pointer, or the address of the copy inside
    // the box; null for any value that is not a box the library made in L (of any bound
    // class), and for a box whose object was destroyed.   [-0, +0, -]
    static KLunaBase* GetCObj(lua_State* L, int nIndex);

protected:
    // Registers a class in L: the global class table pszClassName (member name -> descriptor,
    // plus "GetDataInfo" = pfnGetDataInfo) and the class metatable pszClassName in the
    // registry ("__metatable" = the class table, "__index", "__newindex", "__tostring").
    // 0 when the class metatable exists already; the global then refers to the new class
    // table all the same. 0 after a failed check when memory ran out; the class is then not
    // registered.   [-0, +0, -]
    static int _Register(lua_State* L, const KLunaClass* pClass, lua_CFunction pfnToString,
                         lua_CFunction pfnIndex, lua_CFunction pfnNewIndex,
                         lua_CFunction pfnGetDataInfo);
    // Body of "GetDataInfo": pushes the info table of the member named by argument 1 and
    // returns 1; 0 after a failed check.   [-0, +(1|0), e]
    static int _LuaGetDataInfo(lua_State* L, const KLunaClass* pClass);

    // Pushes this object as a box of pClass carrying its class metatable: by pointer when
    // nSize < 1 (the box the state already holds for this object, when there is one), else a
    // byte copy of nSize bytes of the object, for classes whose bytes may be copied. 1 with
    // the box on top; 0 with nothing pushed when the class is not registered in L, and after
    // a failed check when nSize is below the class's size.
    //   [-0, +(1|0), m]
    int _PushCObj(lua_State* L, const KLunaClass* pClass, int nSize) const;
    // Metamethod bodies. A failure is reported with a traceback and gives the script nothing.
    // "__tostring": "Ptr:<object address> ClassName:<name>".   [-0, +1, m]
    static int _LuaTostring(lua_State* L, const KLunaClass* pClass);
    // "__index": a data member's value, or the box's method closure of pfnDispatcher (made on
    // the first read of that method from the box, the same closure on every later read); for a
    // key the class does not have, the object's script field or a quiet nil when the class's
    // options say so (LuaClass.h).   [-0, +(1|0), e]
    static int _LuaIndex(lua_State* L, const KLunaClass* pClass, lua_CFunction pfnDispatcher);
    // "__newindex": passes the value to the data member's setter, or stores a script field of
    // a class that takes them.   [-0, +0, e]
    static int _LuaNewIndex(lua_State* L, const KLunaClass* pClass);
    // Body of every method closure: tests the arguments against the member's parameter format
    // and calls the method, which reads the arguments from stack index 1 on; the method's
    // result count, or 0. Called from a coroutine, the script object works on that coroutine's
    // stack for the length of the call.   [-0, +n, e]
    static int _LuaDispatcher(lua_State* L, const KLunaClass* pClass);

    // Pushes the class's temp table number nTempIndex (ClassName._tbTempTable[nTempIndex]),
    // creating what is missing. 1; 0 with nothing pushed when the class table is missing.
    //   [-0, +(1|0), e]
    static int GetScriptTempTable(lua_State* L, const char* pszClassName, int nTempIndex);
    // Drops the temp table number nTempIndex. 1; 0 when the class table is missing.
    //   [-0, +0, e]
    static int ClearScriptTempTable(lua_State* L, const char* pszClassName, int nTempIndex);

private:
    // The library's own part of binding, and what the LUNA_* macros reach.
    friend struct luahost::detail::luna_access;

    // The descriptor held as light userdata at nIndex when it is one of pClass's own, or
    // null.   [-0, +0, -]
    static const KLuaData* GetLuaData(lua_State* L, int nIndex, const KLunaClass* pClass);
    // Shared by this object's boxes in every state; null until the first push by pointer.
    mutable KLunaAnchor* m_pLunaAnchor;
};

namespace luahost
{
namespace detail
{
// What the LUNA_* macros reach from inside a bound class, and the library's way to an
// object's link to its boxes (src/luna/ObjectBox.cpp).
struct LUAHOST_API luna_access
{
    typedef KLunaBase::KLuaValue KLuaValue;
    typedef KLunaBase::TLunaGet TLunaGet;
    typedef KLunaBase::TLunaSet TLunaSet;
    typedef KLunaBase::TLunaFunc TLunaFunc;

    // Accessor and method thunks for the LUNA_* macros. pfn is a member function pointer of
    // the bound class, const or not; for accessors also NULL, 0 or nullptr (none).
    template <auto pfn> static constexpr TLunaGet int_getter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return no_accessor<pfn, TLunaGet>();
        else
            return &int_get_thunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaSet int_setter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return no_accessor<pfn, TLunaSet>();
        else
            return &int_set_thunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaGet str_getter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return no_accessor<pfn, TLunaGet>();
        else
            return &str_get_thunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaSet str_setter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return no_accessor<pfn, TLunaSet>();
        else
            return &str_set_thunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaFunc func()
    {
        static_assert(!LunaDetail::IsNoAccessor<pfn>(), "LUNA_FUNC needs a method");
        return &method_thunk<pfn>;
    }

    // Copy-constructs the object pSource into pvPlace, as the class that declared the copier.
    typedef KLunaBase* (*TLunaCopy)(void* pvPlace, const KLunaBase* pSource);
    template <typename K> static constexpr TLunaCopy copier()
    {
        if constexpr (std::is_copy_constructible<K>::value &&
                      alignof(K) <= alignof(LunaDetail::KUserdataAlignment))
            return &copy_thunk<K>;
        else
            return nullptr;
    }
    // Pushes a box of pClass holding a copy of object made by pfnCopy; bWholeObject is 0 when
    // the object's dynamic class is not the one pfnCopy copies, which is refused with a report.
    // pfnCopy null: the class cannot be copied, refused too. 1 with the box on top; 0 with
    // nothing pushed.   [-0, +(1|0), m]
    static int push_copy(const KLunaBase& object, lua_State* L, const KLunaBase::KLunaClass* pClass,
                         size_t uSize, TLunaCopy pfnCopy, int bWholeObject);

    // Cuts the link every box of the object holds.   [-0, +0, -]
    static void detach_boxes(KLunaBase& object);
    // The object's link to its boxes: null until its first push by pointer.   [-0, +0, -]
    static KLunaAnchor*& anchor(const KLunaBase& object) { return object.m_pLunaAnchor; }

    template <typename K> static KLunaBase* copy_thunk(void* pvPlace, const KLunaBase* pSource)
    {
        return new (pvPlace) K(*static_cast<const K*>(pSource));
    }

    template <auto pfn, typename TFunc> static constexpr TFunc no_accessor()
    {
        static_assert(pfn == 0, "an accessor is a member function pointer or NULL");
        return nullptr;
    }

    // The object as the class that declared the member function.
    template <auto pfn>
    static typename LunaDetail::KMember<decltype(pfn)>::TClass* self(KLunaBase* pObject)
    {
        typedef typename LunaDetail::KMember<decltype(pfn)>::TClass TClass;
        static_assert(std::is_base_of<KLunaBase, TClass>::value,
                      "a member of a bound class derives from KLunaBase");
        return static_cast<TClass*>(pObject);
    }

    template <auto pfn> static KLuaValue int_get_thunk(KLunaBase* pObject)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        static_assert(TMember::nArgs == 0 && LunaDetail::IsIntegerLike<typename TMember::TResult>(),
                      "a getter takes nothing and returns int, unsigned int or bool");
        KLuaValue value = {static_cast<int>((self<pfn>(pObject)->*pfn)()), nullptr};
        return value;
    }
    template <auto pfn> static void int_set_thunk(KLunaBase* pObject, KLuaValue value)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        typedef typename TMember::TArg TArg;
        static_assert(TMember::nArgs == 1 && LunaDetail::IsIntegerLike<TArg>(),
                      "a setter takes one int, unsigned int or bool");
        if constexpr (std::is_same<TArg, bool>::value)
            (self<pfn>(pObject)->*pfn)(value.nValue != 0);
        else
            (self<pfn>(pObject)->*pfn)(static_cast<TArg>(value.nValue));
    }
    template <auto pfn> static KLuaValue str_get_thunk(KLunaBase* pObject)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        static_assert(TMember::nArgs == 0 &&
                          std::is_convertible<typename TMember::TResult, const char*>::value,
                      "a string getter takes nothing and returns const char*");
        KLuaValue value = {0, (self<pfn>(pObject)->*pfn)()};
        return value;
    }
    template <auto pfn> static void str_set_thunk(KLunaBase* pObject, KLuaValue value)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        typedef typename TMember::TArg TArg;
        static_assert(TMember::nArgs == 1 && std::is_same<TArg, const char*>::value,
                      "a string setter takes one const char*");
        (self<pfn>(pObject)->*pfn)(value.pszValue);
    }
    template <auto pfn> static int method_thunk(KLunaBase* pObject, XLuaScript* pScript)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        typedef typename TMember::TArg TArg;
        static_assert(TMember::nArgs == 1 && std::is_same<TArg, XLuaScript*>::value &&
                          std::is_same<typename TMember::TResult, int>::value,
                      "a method takes XLuaScript* and returns its result count");
        return (self<pfn>(pObject)->*pfn)(pScript);
    }
};
} // namespace detail
} // namespace luahost

// Every box of this object stops yielding it; nothing to do when it was never pushed.
inline KLunaBase::~KLunaBase()
{
    if (m_pLunaAnchor)
        luahost::detail::luna_access::detach_boxes(*this);
}

// 1 when *this is a K and not of a class derived from it. Without RTTI that cannot be told: a
// copy then copies the K part of the object, a whole K of its own.
#if defined(__GXX_RTTI) || defined(_CPPRTTI) || defined(__cpp_rtti)
#define LUNA_DETAIL_IS_EXACTLY(K) (typeid(*this) == typeid(K))
#else
#define LUNA_DETAIL_IS_EXACTLY(K) true
#endif

// Declares, publicly, what a bound class K needs: Register(L), PushToLua (by pointer),
// PushCopyToLua (a copy made by K's copy constructor, destroyed with its box; refused for an
// object of a class derived from K that does not declare itself, and for a K that cannot be
// copied), the five forwarders, the class name text ms_pszLunaClassName (#K), the descriptor
// array ms_aLunaData and the class record ms_LunaClass. Leaves the access at private, as at
// the start of a class.
//     class KHero : public KLunaBase
//     {
//         LUNA_DECLARE_CLASS(KHero);
//     public:
//         int GetHp() const;
//         void SetHp(int nHp);
//         int LuaHeal(XLuaScript* pScript);
//     };
#define LUNA_DECLARE_CLASS(K)                                                                      \
public:                                                                                            \
    static constexpr const char* ms_pszLunaClassName = #K;                                         \
    static const KLunaBase::KLuaData ms_aLunaData[];                                               \
    static const KLunaBase::KLunaClass ms_LunaClass;                                               \
    /* 1 when registered in L; 0 when it was already (reported) or memory ran out.   [-0, +0, -]   \
     */                                                                                            \
    static int Register(lua_State* L)                                                              \
    {                                                                                              \
        return _Register(L, &ms_LunaClass, &LunaTostring, &LunaIndex, &LunaNewIndex,               \
                         &LunaGetDataInfo);                                                        \
    }                                                                                              \
    int PushToLua(lua_State* L) const override                                                     \
    {                                                                                              \
        return _PushCObj(L, &ms_LunaClass, 0);                                                     \
    }                                                                                              \
    int PushCopyToLua(lua_State* L) const override                                                 \
    {                                                                                              \
        return ::luahost::detail::luna_access::push_copy(                                          \
            *this, L, &ms_LunaClass, sizeof(K), ::luahost::detail::luna_access::copier<K>(),       \
            LUNA_DETAIL_IS_EXACTLY(K));                                                            \
    }                                                                                              \
    static int LunaTostring(lua_State* L)                                                          \
    {                                                                                              \
        return _LuaTostring(L, &ms_LunaClass);                                                     \
    }                                                                                              \
    static int LunaIndex(lua_State* L)                                                             \
    {                                                                                              \
        return _LuaIndex(L, &ms_LunaClass, &LunaDispatcher);                                       \
    }                                                                                              \
    static int LunaNewIndex(lua_State* L)                                                          \
    {                                                                                              \
        return _LuaNewIndex(L, &ms_LunaClass);                                                     \
    }                                                                                              \
    static int LunaGetDataInfo(lua_State* L)                                                       \
    {                                                                                              \
        return _LuaGetDataInfo(L, &ms_LunaClass);                                                  \
    }                                                                                              \
    static int LunaDispatcher(lua_State* L)                                                        \
    {                                                                                              \
        return _LuaDispatcher(L, &ms_LunaClass);                                                   \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    typedef K TLunaSelf

// The descriptor array of K and its class record, in one source file:
//     LUNA_CLASS_BEGIN(KHero)
//         LUNA_DATA_INTEGER("hp", "hit points", &KHero::GetHp, &KHero::SetHp)
//         LUNA_FUNC("Heal", "restore hit points", &KHero::LuaHeal, "od", "self, amount", NULL)
//     LUNA_CLASS_END(KHero)
// Methods are called with the colon, hero:Heal(10): the box is argument 1, so the format starts
// with "o" and the method reads its own arguments from index 2.
#define LUNA_CLASS_BEGIN(K) const KLunaBase::KLuaData K::ms_aLunaData[] = {
#define LUNA_CLASS_END(K) LUNA_DETAIL_END_DATA LUNA_DETAIL_CLASS_RECORD(K, NULL)

// LUNA_CLASS_END for a class K derived from the bound class B (K : public B, with B deriving
// from KLunaBase first): boxes of K answer B's members and methods, and pass where a B is
// expected (the typed layer's B* parameters, KLunaBase::GetCObj); boxes of B never pass for a
// K. Register B in a state before K's objects use B's members there.
#define LUNA_CLASS_END_BASE(K, B)                                                                  \
    LUNA_DETAIL_END_DATA                                                                           \
    static_assert(std::is_base_of<B, K>::value && !std::is_same<B, K>::value,                      \
                  "LUNA_CLASS_END_BASE names a bound base of the class");                          \
    LUNA_DETAIL_CLASS_RECORD(K, &B::ms_LunaClass)

// The end marker that closes the descriptor array, and the class record of K with its base.
#define LUNA_DETAIL_END_DATA                                                                       \
    {                                                                                              \
        NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL                              \
    }                                                                                              \
    }                                                                                              \
    ;
#define LUNA_DETAIL_CLASS_RECORD(K, pBase)                                                         \
    const KLunaBase::KLunaClass K::ms_LunaClass = {                                                \
        K::ms_pszLunaClassName, K::ms_aLunaData,                                                   \
        static_cast<int>(sizeof(K::ms_aLunaData) / sizeof(K::ms_aLunaData[0])) - 1, sizeof(K),     \
        pBase};

// A data member of any kind value (also one outside 1 to 7) with integer-like accessors:
// a getter takes nothing and returns int, unsigned int or bool; a setter takes one of them.
// Either accessor may be NULL; desc may be NULL.
#define LUNA_DATA(name, nType, desc, getter, setter)                                               \
    {name,                                                                                         \
     nType,                                                                                        \
     desc,                                                                                         \
     ::luahost::detail::luna_access::int_setter<setter>(),                                         \
     ::luahost::detail::luna_access::int_getter<getter>(),                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL},
#define LUNA_DATA_INTEGER(name, desc, getter, setter)                                              \
    LUNA_DATA(name, KLunaBase::KE_LUNA_INTEGER, desc, getter, setter)
#define LUNA_DATA_DWORD(name, desc, getter, setter)                                                \
    LUNA_DATA(name, KLunaBase::KE_LUNA_DWORD, desc, getter, setter)
#define LUNA_DATA_ENUM(name, desc, getter, setter)                                                 \
    LUNA_DATA(name, KLunaBase::KE_LUNA_ENUM, desc, getter, setter)
#define LUNA_DATA_BOOL(name, desc, getter, setter)                                                 \
    LUNA_DATA(name, KLunaBase::KE_LUNA_BOOL, desc, getter, setter)
#define LUNA_DATA_CLASS(name, desc, getter, setter)                                                \
    LUNA_DATA(name, KLunaBase::KE_LUNA_CLASS, desc, getter, setter)
// A text member: the getter returns const char* (null reads as nil), the setter takes one
// const char* that lives only during the call (a setter that keeps it copies it).
#define LUNA_DATA_STRING(name, desc, getter, setter)                                               \
    {name,                                                                                         \
     KLunaBase::KE_LUNA_STRING,                                                                    \
     desc,                                                                                         \
     ::luahost::detail::luna_access::str_setter<setter>(),                                         \
     ::luahost::detail::luna_access::str_getter<getter>(),                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL},
// A method: int (K::*)(XLuaScript*), returning the number of results it pushed (a negative
// count is a failed check: no results). Exceptions of methods and accessors become Lua errors
// with what() as their message (see "Host code called by scripts" above). param is the
// read format the arguments must pass, counted from stack index 1 (obj:Heal(10) has the box
// at 1), or NULL for no test; paramDesc and extra are texts for GetDataInfo.
#define LUNA_FUNC(name, desc, method, param, paramDesc, extra)                                     \
    {name,  KLunaBase::KE_LUNA_FUNC,                                                               \
     desc,  NULL,                                                                                  \
     NULL,  ::luahost::detail::luna_access::func<method>(),                                        \
     param, paramDesc,                                                                             \
     extra, NULL,                                                                                  \
     NULL},
