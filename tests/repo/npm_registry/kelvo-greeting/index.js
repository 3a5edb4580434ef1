module.exports = (who) => `Hello, ${who}`;
