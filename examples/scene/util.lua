-- Helpers that other files reach through Import("scene/util.lua").
secret = "util's own secret"   -- another file's `secret` is another variable

function Bar(hp, max)
    return string.rep("#", hp) .. string.rep(".", max - hp) .. " " .. hp .. "/" .. max
end

-- "me", "him" and "it" are shared by every file: they live in the global table.
function WhoIsMe()
    return me and me.name or "nobody"
end
