-- Runs cleanly: the host prints nothing but what the script prints.
print("hello from a script running in luahost")

local function divide(a, b)
    if b == 0 then
        error("division by zero")
    end
    return a / b
end

print("10 / 4 = " .. divide(10, 4))
