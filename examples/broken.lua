-- Fails on purpose: the host logs the error with a traceback that names both functions.
local function divide(a, b)
    if b == 0 then
        error("division by zero")
    end
    return a / b
end

local function average(values)
    local sum = 0
    for _, v in ipairs(values) do
        sum = sum + v
    end
    return divide(sum, #values)
end

print("average of nothing = " .. average({}))
