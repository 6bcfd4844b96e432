-- The scene's entry point: `luahost run examples/scene` loads every file of this folder, each
-- in its own environment, then calls main(). Paths name files from the folder above this one.
local util = Import("scene/util.lua")   -- util.lua's environment: its functions and variables
Require("scene/quest.lua")              -- loads quest.lua unless it is loaded already

secret = "main's own secret"           -- stays in main.lua's environment

function main()
    print("1. Game.SpawnHero makes a native KHero; the script holds it by pointer")
    local hero = Game.SpawnHero("Aria", 30)
    print("   " .. hero:Describe())
    hero:Hit(12)
    print("   hit for 12:   " .. util.Bar(hero.hp, hero.maxhp))
    hero:Heal(5)
    print("   healed by 5:  " .. util.Bar(hero.hp, hero.maxhp))

    print("2. fields have kinds: gold is a Dword, alive a Bool, maxhp read-only")
    hero.gold = 4000000000
    print("   gold = " .. hero.gold .. ", alive = " .. tostring(hero.alive))
    hero.maxhp = 99   -- refused and logged; the script goes on
    print("   after writing 99 to maxhp it is still " .. hero.maxhp)

    print("3. a copy lives inside Lua: writing to it leaves the hero alone")
    local ghost = Game.CopyOf(hero)
    ghost.name = "Aria's ghost"
    ghost.hp = 1
    print("   " .. hero:Describe() .. " / " .. ghost:Describe())

    print("4. checked natives: Game.Roll takes a number")
    print("   Roll(6) = " .. Game.Roll(6) .. ", Roll(20) = " .. Game.Roll(20))
    print("   Roll('six') gives " .. tostring((Game.Roll("six"))) .. ": the call was refused and logged")

    print("5. files keep their own globals and share 'me'")
    me = hero
    print("   main.lua's secret: " .. secret .. "; util.lua's: " .. util.secret)
    print("   util.lua sees me as " .. util.WhoIsMe())

    print("6. the host calls a script table function: Quests:OnStart(hero)")
    print("   " .. Game.StartQuest("Quests", hero))

    print("7. hot reload: the folder loads again, each file in a fresh environment")
    local before = Import("scene/counter.lua")
    print("   counter.lua: loads in its environment " .. before.loads .. ", shared 'it' " .. it)
    Game.Reload()
    local after = Import("scene/counter.lua")
    print("   after Game.Reload: loads " .. after.loads .. ", shared 'it' " .. it)

    print("8. a script table saved through the serialiser and read back")
    local bytes = Game.SaveTable("progress", { hero = hero.name, hp = hero.hp, bag = { "rope", "lamp" } })
    local back = Game.LoadTable("progress")
    print("   " .. bytes .. " bytes; read back: " .. back.hero .. ", " .. back.hp .. " hp, bag: "
          .. table.concat(back.bag, " and "))
    return "the end"
end
