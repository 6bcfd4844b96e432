// Translation units the typed layer must refuse: each case, selected by LUAHOST_CASE, is built
// on its own and expected not to compile; without a case the file compiles, so a refusal means
// the case itself was refused.
#include "LuaTyped.h"

// A class bound without KLunaBase, and one beside it.
struct KPoint
{
    double x = 0;
};
LUAHOST_CLASS(KPoint);
struct KOtherPoint
{
};
LUAHOST_CLASS(KOtherPoint);
enum KE_UNDECLARED
{
    KE_UNDECLARED_A,
};

namespace
{
struct KUnmapped
{
};

[[maybe_unused]] void Cases(XLuaScript& sc)
{
    (void)sc;
#if LUAHOST_CASE == 1 // an argument type without a mapping
    LuaCall(sc, "f", KUnmapped());
#elif LUAHOST_CASE == 2  // a result type without a mapping
    LuaCall<KUnmapped>(sc, "f");
#elif LUAHOST_CASE == 3  // a native parameter without a mapping
    LuaRegisterFunction(sc, "f", [](KUnmapped) {});
#elif LUAHOST_CASE == 4  // a native result without a mapping
    LuaRegisterFunction(sc, "f", [] { return KUnmapped(); });
#elif LUAHOST_CASE == 5  // a double given to "d"
    LuaCallFormat(sc, "f", 0, LUA_FORMAT("d"), 3.5);
#elif LUAHOST_CASE == 6  // a std::string given to "s"
    LuaCallFormat(sc, "f", 0, LUA_FORMAT("s"), std::string("x"));
#elif LUAHOST_CASE == 7  // a missing argument
    LuaPushFormat(sc, LUA_FORMAT("dd"), 1);
#elif LUAHOST_CASE == 8  // a read letter given the wrong pointer
    double d = 0;
    LuaReadFormat(sc, 1, LUA_FORMAT("d"), &d);
#elif LUAHOST_CASE == 9  // a call's text result that would dangle
    LuaCall<const char*>(sc, "f");
#elif LUAHOST_CASE == 15 // a container of an unmapped type
    LuaCall(sc, "f", std::vector<KUnmapped>());
#elif LUAHOST_CASE == 16 // views inside a container result would dangle
    LuaCall<std::vector<std::string_view>>(sc, "f");
#elif LUAHOST_CASE == 17 // ... inside a map's values too
    LuaCall<std::map<std::string, const char*>>(sc, "f");
#elif LUAHOST_CASE == 18 // a callback with an unmapped parameter
    LuaRegisterFunction(sc, "f", [](std::function<void(KUnmapped)>) {});
#elif LUAHOST_CASE == 19 // a callback whose text result would dangle
    LuaRegisterFunction(sc, "f", [](std::function<std::string_view()>) {});
#elif LUAHOST_CASE == 20 // an overload candidate with an unmapped parameter
    LuaRegisterFunction(sc, "f", LuaOverload([](int) {}, [](KUnmapped) {}));
#elif LUAHOST_CASE == 21 // a typed read of a text that would dangle
    LuaGet<const char*>(sc, "x");
#elif LUAHOST_CASE == 22 // a coroutine's view result
    luahost::Coroutine(sc, "f").Resume<std::string_view>();
#elif LUAHOST_CASE == 23 // a handle read as views
    XLuaRef().Get<std::pair<std::string_view, int>>();
#elif LUAHOST_CASE == 25 // a set of an unmapped type
    LuaSet(sc, "x", std::set<KUnmapped>());
#elif LUAHOST_CASE == 26 // the same inside an optional
    LuaCall<std::optional<const char*>>(sc, "f");
#elif LUAHOST_CASE == 27 // a view inside an optional
    LuaCall<std::optional<std::string_view>>(sc, "f");
#elif LUAHOST_CASE == 28 // a view among several results
    LuaCall<int, std::string_view>(sc, "f");
#elif LUAHOST_CASE == 29 // a view inside a tuple result
    LuaCall<std::tuple<int, const char*>>(sc, "f");
#elif LUAHOST_CASE == 30 // a raw pointer to an object without KLunaBase as a result
    LuaRegisterFunction(sc, "f", []() -> KPoint* { return nullptr; });
#elif LUAHOST_CASE == 31 // ... and as an argument
    LuaCall(sc, "f", static_cast<KPoint*>(nullptr));
#elif LUAHOST_CASE == 32 // a std::unique_ptr parameter would take the object out of its box
    LuaRegisterFunction(sc, "f", [](std::unique_ptr<KPoint>) {});
#elif LUAHOST_CASE == 33 // the builder on a class neither declared nor deriving from KLunaBase
    LuaClass<KUnmapped>(sc, "U");
#elif LUAHOST_CASE == 34 // a base that is not one
    LuaClass<KPoint>(sc, "P").Base<KOtherPoint>();
#elif LUAHOST_CASE == 35 // an enumeration registered without its names
    luahost::register_enum<KE_UNDECLARED>(sc);
#else
    // What the cases refuse, done right.
    LuaRegisterFunction(sc, "f", []() { return KPoint(); });
    LuaRegisterFunction(sc, "g",
                        [](KPoint* p, const KPoint&, std::shared_ptr<KPoint>) { return p->x; });
    LuaRegisterFunction(sc, "h", []() { return std::make_unique<KPoint>(); });
    LuaCall(sc, "f", KPoint(), std::make_shared<KPoint>());
    LuaClass<KPoint>(sc, "P").Member("x", &KPoint::x).Constructor<>();
#endif
}

// Members the binding must refuse; without a case the class binds a member of each good kind.
class KMembers : public KLunaBase
{
    LUNA_DECLARE_CLASS(KMembers);

public:
    double m_dValue = 0;
    const char* m_pszText = "";
    KUnmapped m_Unmapped;
    int GetValue() const { return 0; }
    void Take(KUnmapped) {}
};
class KOther : public KLunaBase
{
    LUNA_DECLARE_CLASS(KOther);
};

[[maybe_unused]] void MethodCases(XLuaScript& sc)
{
    (void)sc;
#if LUAHOST_CASE == 24 // a method overload whose candidate does not take the object first
    LuaRegisterMethod<KOther>(sc, "m", LuaOverload([](KOther*) {}, [](int) {}));
#endif
}
} // namespace

LUNA_CLASS_BEGIN(KMembers)
LUNA_MEMBER("value", NULL, &KMembers::m_dValue)
LUNA_MEMBER_READONLY("text", NULL, &KMembers::m_pszText)
#if LUAHOST_CASE == 10 // a writable text pointer would keep a text Lua owns
LUNA_MEMBER("text", NULL, &KMembers::m_pszText)
#elif LUAHOST_CASE == 11 // a data member without a mapping
LUNA_MEMBER("unmapped", NULL, &KMembers::m_Unmapped)
#elif LUAHOST_CASE == 12 // a member function given as a data member
LUNA_MEMBER("value", NULL, &KMembers::GetValue)
#elif LUAHOST_CASE == 13 // a setter whose parameter has no mapping
LUNA_PROPERTY("take", NULL, NULL, &KMembers::Take)
#endif
LUNA_CLASS_END(KMembers)

LUNA_CLASS_BEGIN(KOther)
#if LUAHOST_CASE == 14 // a base that is not a base of the class
LUNA_CLASS_END_BASE(KOther, KMembers)
#else
LUNA_CLASS_END(KOther)
#endif

namespace
{
[[maybe_unused]] void BuilderCases(XLuaScript& sc)
{
    (void)sc;
#if LUAHOST_CASE == 36 // members of a class deriving from KLunaBase are listed in its descriptors
    LuaClass<KMembers>(sc).Member("value", &KMembers::m_dValue);
#elif LUAHOST_CASE == 37 // a class deriving from KLunaBase has its name already
    LuaClass<KMembers>(sc, "KMembers");
#else
    LuaClass<KMembers>(sc).Constructor<>().Method("GetValue", &KMembers::GetValue);
#endif
}
} // namespace
