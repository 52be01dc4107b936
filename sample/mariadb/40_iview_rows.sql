-- Rows of the view operations' sample views (MariaDB): 3,000 sales over two
-- regions and six cities.
create table iv_sales (
  ivid integer primary key, region varchar(20), city varchar(20), amount numeric(14,2));
insert into iv_sales (ivid, region, city, amount)
  with d(n) as (select 0 union all select 1 union all select 2 union all select 3 union all select 4
               union all select 5 union all select 6 union all select 7 union all select 8 union all select 9),
       s(g) as (select a.n * 1000 + b.n * 100 + c.n * 10 + e.n + 1 from d a, d b, d c, d e)
  select g, case when g <= 1500 then 'East' else 'West' end, concat('K', floor((g - 1) / 500) + 1), g
  from s where g <= 3000;
