-- Prints a greeting, then fails on purpose so the host shows a script error with its traceback.
print("hello from a script running in luahost")

local function divide(a, b)
    if b == 0 then
        error("division by zero")
    end
    return a / b
end

print("10 / 4 = " .. divide(10, 4))
print("10 / 0 = " .. divide(10, 0))
