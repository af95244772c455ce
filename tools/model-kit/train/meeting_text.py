"""Templates of meeting language: names, times, numbers, requests, fillers."""

NAMES = ["anna", "ben", "carla", "david", "emma", "frank", "grace", "henry", "isabel", "jack",
         "karen", "liam", "maria", "noah", "olivia", "peter", "quinn", "rachel", "sam", "tina",
         "victor", "wendy", "alex", "chris", "priya", "omar", "yuki", "lucas", "sofia", "james"]
TEAMS = ["design", "sales", "marketing", "engineering", "support", "finance", "legal", "product",
         "research", "operations", "the platform team", "the mobile team", "the board"]
THINGS = ["the budget", "the release", "the roadmap", "the report", "the slides", "the contract",
          "the launch", "the migration", "the survey results", "the hiring plan", "the demo",
          "the invoice", "the proposal", "the test results", "the customer feedback", "the agenda",
          "the quarterly numbers", "the new website", "the database upgrade", "the onboarding guide"]
DAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "tomorrow", "next week",
        "this afternoon", "tomorrow morning", "the end of the month", "next quarter"]
ONES = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
        "twelve"]
TENS = ["twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
FILLERS = ["um", "uh", "so", "well", "okay", "right", "you know", "i mean", "actually", "basically"]
VERBS = ["review", "finish", "send", "update", "check", "share", "approve", "prepare", "discuss",
         "schedule", "move", "cancel", "fix", "test", "sign", "present"]

TEMPLATES = [
    "let's {verb} {thing} on {day}",
    "can you {verb} {thing} before {day}",
    "{name} can you {verb} {thing}",
    "{filler} i think we should {verb} {thing} first",
    "{name} will {verb} {thing} with {team}",
    "the meeting is at {time} on {day}",
    "let's meet at {time}",
    "we need {number} more people on {team}",
    "{filler} {name} do you have an update on {thing}",
    "i'll send you {thing} by {day}",
    "could we move the call to {time}",
    "{name} and {name2} are working on {thing}",
    "we spent {number} thousand dollars on {thing}",
    "the deadline for {thing} is {day}",
    "{filler} that's a good point {name}",
    "does anyone have questions about {thing}",
    "i'm not sure we can {verb} {thing} by {day}",
    "we had {number} customers sign up last week",
    "{team} is waiting for {thing}",
    "sorry i missed that could you say it again",
    "let me share my screen",
    "can everyone hear me",
    "you're on mute {name}",
    "{filler} let's take a five minute break",
    "thanks everyone see you on {day}",
    "who is going to {verb} {thing}",
    "{name} please {verb} {thing} and let {name2} know",
    "the call starts at {time} and takes about {minutes} minutes",
    "we are about {percent} percent done with {thing}",
    "{filler} {filler2} i would rather {verb} {thing} after {day}",
    "action item for {name} {verb} {thing}",
    "can we {verb} {thing} {day} instead",
    "what do you think {name}",
    "i agree with {name} on {thing}",
    "let's circle back to {thing} at {time}",
]


def number(rng):
    r = rng.random()
    if r < 0.4:
        return rng.choice(ONES)
    if r < 0.7:
        return rng.choice(TENS) + ("" if rng.random() < 0.3 else " " + rng.choice(ONES[:9]))
    if r < 0.85:
        return rng.choice(["thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
                           "nineteen"])
    return rng.choice(ONES[:9]) + " hundred" + ("" if rng.random() < 0.5 else " and " + rng.choice(TENS))


def time_of_day(rng):
    hour = rng.choice(ONES)
    minute = rng.choice(["", " fifteen", " thirty", " forty five", " o'clock", " ten", " twenty"])
    return hour + minute + rng.choice(["", "", " am", " pm", " in the morning", " in the afternoon"])


def sentences(rng, count):
    out = []
    for _ in range(count):
        names = rng.sample(NAMES, 2)
        fillers = rng.sample(FILLERS, 2)
        out.append(rng.choice(TEMPLATES).format(
            verb=rng.choice(VERBS), thing=rng.choice(THINGS), day=rng.choice(DAYS), name=names[0],
            name2=names[1], team=rng.choice(TEAMS), time=time_of_day(rng), number=number(rng),
            filler=fillers[0], filler2=fillers[1], minutes=rng.choice(TENS[:3] + ["fifteen", "ten"]),
            percent=rng.choice(TENS)))
    return out
