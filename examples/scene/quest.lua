-- A quest the host calls into: Game.StartQuest("Quests", hero) makes the host call
-- Quests:OnStart(hero) with CallTableFunction.
local Quests = { title = "the lost lamp" }

function Quests:OnStart(hero)
    return hero.name .. " sets out on '" .. self.title .. "' with " .. hero.hp .. " hp"
end

_G.Quests = Quests   -- published in the global table, where the host looks for it
